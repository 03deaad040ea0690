// The PTZ mouse control against PTZ cameras of a test site: drags, zoom drags, the wheel, the centre point,
// Shift, the "PTZ" menu and the stored state, each reaching the server as the right "SetPTZCommand". Timers,
// the cursor and the Shift key are the test's own.
#include <QWidget>

#include <gtest/gtest.h>

#include "devices/QZClientPTZGUIController.h"
#include "tests/devices/PTZTestDoubles.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZClientPTZGUIController_test {
namespace {

// The pane covers the whole 800 by 600 test control and kCentre is its exact middle, so a centre
// point click there must give 0.5 for both pan and tilt.
const TQZFloatRect kPane = TQZFloatRect::Create(0, 0, 800, 600);
const QPoint kCentre(400, 300);

// Each test makes a control with Make, drives it by direct calls in place of real mouse events,
// and checks the commands that m_ptz recorded. The timers fire when the test calls Fire, so no
// test here waits for a 300 or 500 ms interval.
class PTZGUIControllerTest : public PTZSiteFixture {
  protected:
    void SetUp() override {
        PTZSiteFixture::SetUp();
        m_control.resize(800, 600);
        TQZClientCameraUIHooks hooks;
        hooks.ShowException = [this](const std::exception& e) { m_errors.push_back(e.what()); };
        m_installs.Set(&SetClientCameraUIHooks, hooks);
    }
    void TearDown() override {
        // Freeing a control in mid-drag still sends a stop command, so it has to go before the
        // base fixture is torn down.
        m_gui.reset();
        PTZSiteFixture::TearDown();
    }
    // Replaces the current control and the three timer pointers with it. A test that calls Make
    // twice must use the pointers of the latest call, since they no longer refer to the first
    // control's timers.
    TQZClientPTZGUIControllerPtr Make(int32_t camera, TQZPanTiltControlMode mode = ptzModeStandard) {
        // Counts the timers handed out before the new control exists. Its own timers start at that
        // index, so a second Make does not pick up those of the first control.
        const size_t before = m_services.Timers.size();
        m_gui = CreateClientPTZGUIController(Camera(camera), mode, &m_control);
        // Made in field order: wheel, centre point, Shift.
        m_wheel = m_services.Timers[before];
        m_centre = m_services.Timers[before + 1];
        m_shift = m_services.Timers[before + 2];
        return m_gui;
    }
    // The count is the total since the recording began, not the number of new moves, which is why
    // callers pass a growing number. Moves arrive with a delay, so they have to be waited for.
    std::vector<IQZDataPtr> Moves(size_t count) { return WaitForPTZCommands(*m_ptz, "ptzMove", count); }
    // The fallback of -9 lies outside the range -1 to 1, so a missing field cannot pass for a
    // stop, which is 0 and 0.
    static std::pair<double, double> Dir(const IQZDataPtr& move) {
        return {move->GetDouble("DirXPercent", -9), move->GetDouble("DirYPercent", -9)};
    }
    // Looks the item up anew on each call, because BuildPopupMenu replaces the submenu. The result
    // is null both when there is no "PTZ" submenu and when the submenu lacks the caption.
    IQZPopUpItemPtr MenuItem(TQZPopUpManager& menu, const std::string& caption) {
        const IQZPopUpItemPtr ptz = menu.FindItem("PTZ");
        return ptz ? ptz->FindChild(caption) : nullptr;
    }

    PTZServicesDouble m_services;
    QWidget m_control;
    TQZClientPTZGUIControllerPtr m_gui;
    ManualPTZTimer* m_wheel = nullptr;
    ManualPTZTimer* m_centre = nullptr;
    ManualPTZTimer* m_shift = nullptr;
    std::vector<std::string> m_errors;
    TQZTestInstalls m_installs;
};

} // namespace

TEST_F(PTZGUIControllerTest, WithoutACameraNoControlIsMade) {
    // The error text is compared letter by letter, so the message and this string must change
    // together.
    EXPECT_EQ("Cannot create PTZ controller for unkonow object!",
              ErrorTextOf([&] { CreateClientPTZGUIController(nullptr, ptzModeStandard, &m_control); }));
}

// Speed grows with the distance from the press point: 75 of 150 pixels gives 0.5, and 300 pixels
// is cut to 1.0. Screen y grows downwards, so a drag from 300 up to 225 gives -0.5.
TEST_F(PTZGUIControllerTest, AMoveDragSendsItsScaledDirectionAndStopsOnRelease) {
    Make(1);
    ASSERT_TRUE(m_gui->BeginDrag(kCentre, kPTZDragMove, kPane));
    EXPECT_FALSE(m_gui->BeginDrag(kCentre, kPTZDragMove, kPane)); // one drag at a time
    struct Row {
        QPoint to;
        double x, y, lineLength;
    };
    // Dead zone below 6 pixels; full speed at 150 pixels, where the drawn line stops.
    const Row rows[] = {{{405, 300}, 0, 0, 5},
                        {{475, 300}, 0.5, 0, 75},
                        {{700, 300}, 1.0, 0, 150},
                        {{400, 225}, 0, -0.5, 75}};
    // Counts the expected commands over the whole test. Each row adds one, even the one in the
    // dead zone, which sends a zero direction.
    size_t sent = 0;
    for (const Row& row : rows) {
        // Names the row in a failure message by its target point: (475, 300) becomes 475300.
        SCOPED_TRACE(row.to.x() * 1000 + row.to.y());
        EXPECT_TRUE(m_gui->DragTo(row.to));
        // Waiting here before the next drag step makes sure that the last recorded move belongs to
        // this row.
        const auto moves = Moves(++sent);
        ASSERT_EQ(sent, moves.size());
        EXPECT_NEAR(row.x, Dir(moves.back()).first, 1e-6);
        EXPECT_NEAR(row.y, Dir(moves.back()).second, 1e-6);
        // The drawn line obeys the 150 pixel limit but not the dead zone: at 5 pixels the camera
        // stands still while the line is 5 long.
        const TQZVector2 line = m_gui->GetDragVector();
        EXPECT_NEAR(row.lineLength, std::hypot(line.x, line.y), 1e-3);
    }
    EXPECT_TRUE(m_gui->EndDrag(kPTZCursorDefault));
    const auto moves = Moves(++sent);
    // The release adds a fifth move, the stop. Without it the camera would keep the speed of the
    // last drag step.
    EXPECT_EQ(std::make_pair(0.0, 0.0), Dir(moves.back()));
    EXPECT_FALSE(m_gui->EndDrag(kPTZCursorDefault));
    EXPECT_FALSE(m_gui->DragTo({500, 300}));
}

// Here 25 pixels up give 0.5, so full zoom speed is reached at 50 pixels. Upwards is positive, the
// reverse of the sign that a move drag sends for the same direction.
TEST_F(PTZGUIControllerTest, AZoomDragZoomsByItsVerticalOffsetAlongItsLine) {
    Make(1);
    ASSERT_TRUE(m_gui->BeginDrag({100, 400}, kPTZDragZoom, kPane));
    EXPECT_EQ(kPTZCursorZoom, m_gui->GetScreenCursor());
    m_gui->DragTo({100, 375}); // 25 up
    m_gui->DragTo({180, 800}); // sideways and far down: kept on the line, 200 pixels at most
    m_gui->EndDrag(kPTZCursorDefault);
    // Zoom commands are read without waiting, unlike moves. Two drag steps and the release make
    // three, so BeginDrag itself sends nothing.
    const auto zooms = m_ptz->Commands("ptzZoom");
    ASSERT_EQ(3u, zooms.size());
    EXPECT_EQ("ptzZoomContinous", zooms[0]->GetString("Type", ""));
    EXPECT_DOUBLE_EQ(0.5, zooms[0]->GetDouble("Value", 0));
    EXPECT_DOUBLE_EQ(-1.0, zooms[1]->GetDouble("Value", 0));
    // The fallback is 1 because the expected value is 0; a stop without its "Value" field would
    // otherwise pass.
    EXPECT_DOUBLE_EQ(0, zooms[2]->GetDouble("Value", 1));
    EXPECT_EQ(kPTZCursorDefault, m_gui->GetScreenCursor());
}

TEST_F(PTZGUIControllerTest, AControlFreedOrDisabledMidDragStopsTheCamera) {
    Make(1);
    m_gui->BeginDrag({100, 400}, kPTZDragZoom, kPane);
    m_gui->SetEnabled(false);
    EXPECT_FALSE(m_gui->IsDragging());
    // No DragTo came before, so the single command is the one sent by disabling the control.
    EXPECT_EQ(1u, m_ptz->Commands("ptzZoom").size());

    m_gui->SetEnabled(true);
    m_gui->BeginDrag(kCentre, kPTZDragMove, kPane);
    m_gui->DragTo({700, 300});
    // The drag's move must have arrived before the control is freed, so that the stop is the
    // second command and can be told apart from it.
    Moves(1);
    // The copy returned by Make was dropped, so this releases the control while its drag is still
    // running.
    m_gui.reset();
    const auto moves = Moves(2);
    ASSERT_EQ(2u, moves.size());
    EXPECT_EQ(std::make_pair(0.0, 0.0), Dir(moves.back()));
}

// Repeated notches in one direction are held back while the stop timer is pending, so five calls
// give one command. The reversal gives the second and the timer's stop the third.
TEST_F(PTZGUIControllerTest, WheelNotchesInOneDirectionSendOneZoomAndOneStop) {
    Make(1);
    for (int i = 0; i < 5; ++i)
        m_gui->MouseWheel(480);
    EXPECT_EQ(1u, m_ptz->Commands("ptzZoom").size());
    m_gui->MouseWheel(-480); // reversing: at once
    EXPECT_EQ(2u, m_ptz->Commands("ptzZoom").size());
    EXPECT_EQ(300, m_wheel->Interval);
    m_wheel->Fire();
    m_wheel->Fire(); // stopped: nothing more
    const auto zooms = m_ptz->Commands("ptzZoom");
    ASSERT_EQ(3u, zooms.size());
    EXPECT_EQ("ptzZoomStep", zooms[0]->GetString("Type", ""));
    EXPECT_DOUBLE_EQ(480, zooms[0]->GetDouble("Value", 0));
    EXPECT_DOUBLE_EQ(-480, zooms[1]->GetDouble("Value", 0));
    EXPECT_DOUBLE_EQ(0, zooms[2]->GetDouble("Value", 1));
}

TEST_F(PTZGUIControllerTest, ACentrePointClickIsSentAfterItsTimerUnlessADoubleClickCame) {
    Make(2, ptzModeCenterPoint); // without "PTZSelectCenterPoint" the mode stays standard
    EXPECT_EQ(ptzModeStandard, m_gui->GetControlMode());

    Make(1, ptzModeCenterPoint);
    ASSERT_EQ(ptzModeCenterPoint, m_gui->GetControlMode());
    // The click is accepted, hence true, yet no drag begins. The point waits 300 ms in m_centre,
    // which leaves time for a double click to cancel it.
    EXPECT_TRUE(m_gui->BeginDrag(kCentre, kPTZDragMove, kPane));
    EXPECT_FALSE(m_gui->IsDragging());
    EXPECT_EQ(300, m_centre->Interval);
    EXPECT_TRUE(m_ptz->Commands("ptzSelectCenterPoint").empty());
    m_centre->Fire();
    const auto points = m_ptz->Commands("ptzSelectCenterPoint");
    ASSERT_EQ(1u, points.size());
    EXPECT_DOUBLE_EQ(0.5, points[0]->GetDouble("Pan", 0));
    EXPECT_DOUBLE_EQ(0.5, points[0]->GetDouble("Tilt", 0));

    m_gui->BeginDrag({200, 150}, kPTZDragMove, kPane);
    m_gui->StopCenterPointTimer(); // the double click
    // The stopped timer must not send the pending point, so the count stays at the one from the
    // first click.
    m_centre->Fire();
    EXPECT_EQ(1u, m_ptz->Commands("ptzSelectCenterPoint").size());
}

// Shift gives the opposite of the default mode while it is held. The 500 ms timer checks the key
// itself, because a release that goes to another window never reaches ShiftKeyUp.
TEST_F(PTZGUIControllerTest, ShiftSwapsTheModeOnlyOverThePaneAndAMissedReleaseRestoresIt) {
    Make(1);
    m_gui->Render(nullptr, TQZFloatRect::Create(0, 0, 400, 300), false); // the pane
    // Point (600, 500) is still on the 800 by 600 control but outside the 400 by 300 pane just
    // rendered, so the control's own area is not enough to swap the mode.
    m_services.Cursor = m_control.mapToGlobal(QPoint(600, 500));         // outside it
    m_gui->ShiftKeyDown(kVirtualKeyShift);
    EXPECT_EQ(ptzModeStandard, m_gui->GetControlMode());
    m_gui->ShiftKeyUp(kVirtualKeyShift);

    m_services.Cursor = m_control.mapToGlobal(QPoint(100, 100));
    m_gui->ShiftKeyDown('A'); // not Shift
    EXPECT_EQ(ptzModeStandard, m_gui->GetControlMode());
    m_services.ShiftDown = true;
    m_gui->ShiftKeyDown(kVirtualKeyShift);
    EXPECT_EQ(ptzModeCenterPoint, m_gui->GetControlMode());
    EXPECT_EQ(500, m_shift->Interval);
    m_shift->Fire(); // still held
    EXPECT_EQ(ptzModeCenterPoint, m_gui->GetControlMode());
    m_services.ShiftDown = false; // released while another window had the focus
    m_shift->Fire();
    EXPECT_EQ(ptzModeStandard, m_gui->GetControlMode());
    EXPECT_FALSE(m_shift->Running);

    // The default mode changes while Shift is held: the control shows the opposite of the new default and
    // returns to it on release.
    m_services.ShiftDown = true;
    m_gui->ShiftKeyDown(kVirtualKeyShift);
    // The default goes from standard to centre point with Shift held, so the shown mode flips to
    // standard at once. The release must then give the new default, not the mode from before the
    // key press.
    m_services.ChangeDefaultMode(ptzModeCenterPoint);
    EXPECT_EQ(ptzModeStandard, m_gui->GetControlMode());
    m_gui->ShiftKeyUp(kVirtualKeyShift);
    EXPECT_EQ(ptzModeCenterPoint, m_gui->GetControlMode());
}

TEST_F(PTZGUIControllerTest, TheMenuFollowsTheSubFeaturesAndTheAutoPTZState) {
    TQZPopUpManager menu;
    Make(3);
    m_gui->BuildPopupMenu(&menu, false); // no "AxisPTZ": no "PTZ" submenu
    EXPECT_FALSE(menu.FindItem("PTZ"));

    Make(1);
    m_gui->BuildPopupMenu(&menu, false);
    ASSERT_TRUE(menu.FindItem("PTZ"));
    ASSERT_TRUE(MenuItem(menu, "Door"));
    EXPECT_TRUE(MenuItem(menu, "Door")->GetEnabled());
    EXPECT_TRUE(MenuItem(menu, "[ Home ]"));
    EXPECT_TRUE(MenuItem(menu, "Enable Manual PTZ")->GetChecked());
    EXPECT_FALSE(MenuItem(menu, "Enable Auto PTZ")->GetChecked());
    EXPECT_TRUE(MenuItem(menu, "Show drag area"));
    // The same menu object is built again, so this also shows that the submenu left by the
    // previous build is taken out.
    m_gui->BuildPopupMenu(&menu, true); // a display that is not live
    EXPECT_FALSE(menu.FindItem("PTZ"));

    // The state is changed on the server and not through the control. Building the menu is what
    // makes the control notice it and switch itself off.
    m_ptz->SetAutoPTZEnabled(true); // the menu asks the server
    m_gui->BuildPopupMenu(&menu, false);
    EXPECT_FALSE(MenuItem(menu, "Door")->GetEnabled());
    EXPECT_FALSE(MenuItem(menu, "[ Home ]")->GetEnabled());
    EXPECT_FALSE(MenuItem(menu, "Create preset for current position")->GetEnabled());
    EXPECT_TRUE(MenuItem(menu, "Enable Auto PTZ")->GetChecked());
    EXPECT_FALSE(MenuItem(menu, "Enable Manual PTZ")->GetChecked());
    EXPECT_FALSE(m_gui->GetEnabled());

    // Manual PTZ back on: automatic PTZ goes off.
    MenuItem(menu, "Enable Manual PTZ")->Click();
    EXPECT_TRUE(m_gui->GetEnabled());
    EXPECT_FALSE(m_ptz->GetAutoPTZEnabled());
}

TEST_F(PTZGUIControllerTest, MenuItemsSendTheirCommands) {
    TQZPopUpManager menu;
    MessageBoxScript boxes;
    Make(1);
    m_gui->BuildPopupMenu(&menu, false);
    MenuItem(menu, "Gate")->Click();
    MenuItem(menu, "[ Home ]")->Click();
    // Presets and home share one command type; the home flag is what tells them apart.
    const auto loads = m_ptz->Commands("ptzLoadPreset");
    ASSERT_EQ(2u, loads.size());
    EXPECT_EQ("Gate", loads[0]->GetString("PresetName", ""));
    EXPECT_FALSE(TQZTestPTZCameras::HasHomeFlag(loads[0]));
    EXPECT_TRUE(TQZTestPTZCameras::HasHomeFlag(loads[1]));

    // The tour is started and checked; preset changes wait until it ends.
    const IQZPopUpItemPtr tours = MenuItem(menu, "PTZ Gurad Tour");
    ASSERT_TRUE(tours);
    tours->FindChild("Night")->Click();
    ASSERT_EQ(1u, m_ptz->Commands("ptzStartGuardTour").size());
    EXPECT_EQ("Night", m_ptz->Commands("ptzStartGuardTour")[0]->GetString("GuardTourName", ""));
    // The check marks and enabled states are set while the menu is built, so it is rebuilt after
    // each change that the test wants to see.
    m_gui->BuildPopupMenu(&menu, false);
    EXPECT_TRUE(MenuItem(menu, "PTZ Gurad Tour")->FindChild("Night")->GetChecked());
    EXPECT_FALSE(MenuItem(menu, "Set current position as home")->GetEnabled());
    MenuItem(menu, "Door")->Click(); // a preset ends the tour
    EXPECT_EQ("", m_gui->GetActiveGuardTour());
    m_gui->BuildPopupMenu(&menu, false);

    // "Set current position as home" asks first.
    boxes.Answers = {mrNo, mrYes};
    MenuItem(menu, "Set current position as home")->Click();
    // The first scripted answer is No, so the click must end without a command; the second click
    // takes the Yes.
    EXPECT_TRUE(m_ptz->Commands("ptzCreatePreset").empty());
    MenuItem(menu, "Set current position as home")->Click();
    ASSERT_EQ(1u, m_ptz->Commands("ptzCreatePreset").size());
    EXPECT_EQ("Are you sure to set current position as home ?", boxes.Boxes.at(0).Text);

    // A new preset's name: 32 characters are refused, 31 pass.
    m_services.Answers = {std::string(32, 'n'), std::string(31, 'n')};
    MenuItem(menu, "Create preset for current position")->Click();
    // Two home questions came first, so the length error is the third box, at index 2.
    ASSERT_EQ(3u, boxes.Boxes.size());
    EXPECT_EQ("The preset name's maximum length is 31.", boxes.Boxes[2].Text);
    EXPECT_EQ(mtError, boxes.Boxes[2].Type);
    EXPECT_EQ("Create preset for current position|Preset name|PTZ Preset name", m_services.Queries.at(0));
    MenuItem(menu, "Create preset for current position")->Click();
    const auto created = m_ptz->Commands("ptzCreatePreset");
    // The first of these is the confirmed home position. The refused name of 32 characters sent
    // nothing, so the name of 31 is at index 1.
    ASSERT_EQ(2u, created.size());
    EXPECT_EQ(std::string(31, 'n'), created[1]->GetString("PresetName", ""));

    MenuItem(menu, "Show drag area")->Click();
    EXPECT_TRUE(m_gui->GetShowDragArea());
}

TEST_F(PTZGUIControllerTest, TheStoredStateRoundTripsAndSendsTheAutoStateOnlyWhenItChanges) {
    Make(1);
    m_gui->SetEnabled(false);
    const IQZDataPtr saved = m_gui->SaveToQZData();
    // The fallbacks are the opposite of the expected values, so a field that was not written makes
    // the test fail.
    EXPECT_FALSE(saved->GetBoolean("Enabled", true));
    EXPECT_FALSE(saved->GetBoolean("EnabledAutoPTZ", true));
    saved->SetBoolean("ShowDragArea", true);
    saved->SetBoolean("EnabledAutoPTZ", true);

    // The edited record goes into a new control, so the values checked below can come from the
    // record alone.
    Make(1);
    m_gui->LoadFromQZData(saved);
    EXPECT_FALSE(m_gui->GetEnabled());
    EXPECT_TRUE(m_gui->GetShowDragArea());
    EXPECT_EQ(1u, m_ptz->Commands("ptzSetAutoPTZState").size());
    m_gui->LoadFromQZData(saved); // the same state: nothing sent
    EXPECT_EQ(1u, m_ptz->Commands("ptzSetAutoPTZState").size());
    EXPECT_TRUE(m_gui->SaveToQZData()->GetBoolean("EnabledAutoPTZ", false));

    // An empty record means automatic PTZ off. The server has it on at this point, so the change
    // costs a second command, while loading the same record twice cost none.
    m_gui->LoadFromQZData(CreateQZData()); // defaults: enabled, no drag area, automatic PTZ off
    EXPECT_TRUE(m_gui->GetEnabled());
    EXPECT_FALSE(m_gui->GetShowDragArea());
    EXPECT_EQ(2u, m_ptz->Commands("ptzSetAutoPTZState").size());
}

class PTZGUIControllerRightsTest : public PTZGUIControllerTest {
  protected:
    // The rights are set in the constructor because gtest runs it before SetUp, so the site starts
    // with the guard tour right alone.
    PTZGUIControllerRightsTest() { m_rights = {"AllAccess/CameraMgr/PTZ/Use/GuardTour"}; }
};

TEST_F(PTZGUIControllerRightsTest, WithoutTheManualRightTheControlStaysOffAndTheMenuShort) {
    Make(1);
    EXPECT_FALSE(m_gui->GetEnabled());
    TQZPopUpManager menu;
    m_gui->BuildPopupMenu(&menu, false);
    EXPECT_FALSE(MenuItem(menu, "Door"));
    EXPECT_FALSE(MenuItem(menu, "Enable Manual PTZ"));
    EXPECT_FALSE(MenuItem(menu, "Enable Auto PTZ"));
    EXPECT_FALSE(MenuItem(menu, "Create preset for current position")->GetEnabled());
    EXPECT_TRUE(MenuItem(menu, "PTZ Gurad Tour"));

    // The existing control must react to the change of rights; it is not made again.
    GrantOnly({"AllAccess/CameraMgr/PTZ/Use/Manual"});
    EXPECT_TRUE(m_gui->GetEnabled());
}

} // namespace QZClientPTZGUIController_test
