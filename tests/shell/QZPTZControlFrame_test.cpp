// The PTZ pad against PTZ cameras of a test site: arrows and lens buttons ramp their speed on the injected
// tick, every movement ends with its stop command (also after the cursor left the pad, and when the camera
// changes), the preset buttons ask and check rights, and a camera without "AxisPTZ" disables everything.
#include "shell/ptz/QZPTZControlFrame.h"

#include <QCursor>
#include <QtTest/QTest>

#include <optional>

#include "foundation/QZTickCount.h"
#include "tests/devices/PTZTestDoubles.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZPTZControlFrame_test {
namespace {

// SetUp installs Tick() as the tick source by its address, so the value it returns sits at
// namespace scope and not in the fixture. SetUp also puts it back to m_start, so that ticks
// advanced by one test do not reach the next.
uint32_t g_tick = 100000;
uint32_t Tick() {
    return g_tick;
}

// Points in the pad image's own pixels. Each arrow point lies 34 pixels from the centre (85 - 51 =
// 51 - 17 = 34), and the order right, down, left, up is that of regions 1 to 4.
const QPoint kRightArrow(85, 51), kDownArrow(51, 85), kLeftArrow(17, 51), kUpArrow(51, 17),
    kPadCentre(51, 51);

// Gives each test a new, visible frame whose ramp timer is fired by hand. What the frame sent is
// then read from the commands recorded in m_ptz.
class PTZPadTest : public PTZSiteFixture {
  protected:
    // Optional, so that SetUp can install the source before the frame is built and TearDown can
    // remove it after the frame is gone.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        PTZSiteFixture::SetUp();
        g_tick = m_start;
        m_scopedTickCountSource.emplace(&Tick);
        m_frame = std::make_unique<TQZPTZControlFrame>();
        m_frame->resize(240, 520);
        m_frame->show();
        // The cursor rests on the pad: a cursor an earlier test left elsewhere would have Qt send the pad a
        // leave at its next enter/leave check, which stops the arrow's ramp.
        QCursor::setPos(m_frame->PadImage->mapToGlobal(QPoint(24, 24)));
        QCoreApplication::processEvents();
        // Takes the timer created last as the ramp. If the frame came to create another timer
        // after that one, the tests would fire the wrong timer.
        m_ramp = m_services.Timers.back();
    }
    void TearDown() override {
        // The frame goes first, while the tick source and the site it works with still exist.
        m_frame.reset();
        m_scopedTickCountSource.reset();
        PTZSiteFixture::TearDown();
    }
    void Press(QWidget* widget, QPoint point = {24, 24}) {
        QTest::mousePress(widget, Qt::LeftButton, {}, point);
    }
    // The event goes straight to the given widget, even with a point outside it. That is how a
    // test releases an arrow after the cursor was dragged away.
    void Release(QWidget* widget, QPoint point = {24, 24}) {
        QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
    }
    // Advances the tick and lets the ramp timer tick.
    void TickAt(uint32_t elapsed) {
        // The time counts from m_start and not from the tick before: TickAt(375) followed by
        // TickAt(750) are 375 ms apart.
        g_tick = m_start + elapsed;
        m_ramp->Fire();
    }
    static std::vector<double> Values(const std::vector<IQZDataPtr>& commands, const char* name) {
        std::vector<double> values;
        // The default of -9 lies outside the speeds -1 to 1, so a command without the item fails
        // the comparison and does not pass for a stop with value 0.
        for (const IQZDataPtr& command : commands)
            values.push_back(command->GetDouble(name, -9));
        return values;
    }

    PTZServicesDouble m_services;
    std::unique_ptr<TQZPTZControlFrame> m_frame;
    ManualPTZTimer* m_ramp = nullptr;
    uint32_t m_start = 100000;
};

} // namespace

TEST_F(PTZPadTest, TheArrowRegionsComeFromTheMask) {
    EXPECT_EQ(1, m_frame->RegionAt(kRightArrow));
    EXPECT_EQ(2, m_frame->RegionAt(kDownArrow));
    EXPECT_EQ(3, m_frame->RegionAt(kLeftArrow));
    EXPECT_EQ(4, m_frame->RegionAt(kUpArrow));
    // 0 means no arrow, both for the centre between the arrows and for the corner outside them.
    EXPECT_EQ(0, m_frame->RegionAt(kPadCentre));
    EXPECT_EQ(0, m_frame->RegionAt({1, 1}));
}

TEST_F(PTZPadTest, HoldingZoomInRampsItsSpeedAndTheReleaseStops) {
    m_frame->SetCamera(Camera(1));
    SaveWidgetPng(m_frame.get(), "PTZPad");
    QLabel* zoomIn = m_frame->LensImages[0];
    ASSERT_TRUE(zoomIn->isEnabled());
    EXPECT_EQ("Zoom In", zoomIn->toolTip().toStdString());
    Press(zoomIn);
    // One eighth of the 3000 ms that the ramp needs to reach full speed, so that each tick adds
    // 0.125.
    EXPECT_EQ(375, m_ramp->Interval);
    TickAt(375);
    TickAt(750);
    Release(zoomIn);
    TickAt(1125); // the ramp stopped with the release
    const auto zooms = m_ptz->Commands("ptzZoom");
    // The press sends 0.0625 at once, the ticks send 375 / 3000 = 0.125 and 750 / 3000 = 0.25, and
    // the release sends 0. A fifth value would come from the tick fired after the release.
    EXPECT_EQ((std::vector<double>{0.0625, 0.125, 0.25, 0}), Values(zooms, "Value"));
    for (const IQZDataPtr& zoom : zooms)
        EXPECT_EQ("ptzZoomContinous", zoom->GetString("Type", ""));

    // The other lens buttons: focus and iris, near/open positive.
    struct Row {
        int tag;
        const char* type;
        const char* item;
        double value;
    } rows[] = {{1, "ptzZoom", "Value", -0.0625},
                {2, "ptzFocus", "FocusSpeed", 0.0625},
                {3, "ptzFocus", "FocusSpeed", -0.0625},
                {4, "ptzIris", "IrisSpeed", 0.0625},
                {5, "ptzIris", "IrisSpeed", -0.0625}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        // The recorded commands pile up over the whole test. Tag 1 finds the four zoom commands
        // from above and expects six, so the rows index from this count on.
        const size_t before = m_ptz->Commands(row.type).size();
        Press(m_frame->LensImages[size_t(row.tag)]);
        Release(m_frame->LensImages[size_t(row.tag)]);
        const auto commands = m_ptz->Commands(row.type);
        ASSERT_EQ(before + 2, commands.size());
        EXPECT_DOUBLE_EQ(row.value, commands[before]->GetDouble(row.item, -9));
        EXPECT_DOUBLE_EQ(0, commands[before + 1]->GetDouble(row.item, -9));
    }
}

TEST_F(PTZPadTest, TheSpeedReachesOneAfterThreeSecondsAndTheRampEnds) {
    m_frame->SetCamera(Camera(1));
    // Moves are coalesced by the controller's move thread: each tick waits until the one before was sent.
    Press(m_frame->PadImage, kRightArrow);
    size_t sent = WaitForPTZCommands(*m_ptz, "ptzMove", 1).size();
    // Nine ticks, from 375 to 3375 ms. With the press before and the release after them that makes
    // the eleven values expected below.
    for (uint32_t t = 375; t <= 3375; t += 375) {
        TickAt(t);
        sent = WaitForPTZCommands(*m_ptz, "ptzMove", sent + 1).size();
    }
    // Full speed is sent at 3000 ms and once more at 3375 ms, after which the timer rests. The
    // camera is still moving then, so the release must send its 0 although no ramp is running.
    EXPECT_FALSE(m_ramp->Running);
    Release(m_frame->PadImage, kRightArrow);
    const auto moves = WaitForPTZCommands(*m_ptz, "ptzMove", sent + 1);
    EXPECT_EQ((std::vector<double>{0.0625, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0, 1.0, 0}),
              Values(moves, "DirXPercent"));
}

TEST_F(PTZPadTest, AnArrowDraggedOffThePadStillStopsOnRelease) {
    m_frame->SetCamera(Camera(1));
    Press(m_frame->PadImage, kDownArrow);
    EXPECT_EQ(6, m_frame->PadMoveState);
    auto moves = WaitForPTZCommands(*m_ptz, "ptzMove", 1);
    ASSERT_EQ(1u, moves.size());
    EXPECT_DOUBLE_EQ(0.0625, moves[0]->GetDouble("DirYPercent", 0));
    m_frame->PadMouseLeave(); // the cursor left: the ticks send nothing more
    TickAt(375);
    // This point lies on no arrow. The stop has to follow from the movement that was started, not
    // from the region under the cursor.
    Release(m_frame->PadImage, {200, 200});
    moves = WaitForPTZCommands(*m_ptz, "ptzMove", 2);
    // Two commands, the start and the stop: the tick at 375 ms would have sent 0.125 between them
    // had the leave not ended the ramp.
    ASSERT_EQ(2u, moves.size());
    // The default is 1 here, so a command without the item cannot pass for a stop.
    EXPECT_DOUBLE_EQ(0, moves[1]->GetDouble("DirYPercent", 1));
    EXPECT_FALSE(m_ramp->Running);

    // The pad's centre is no arrow: nothing is sent.
    Press(m_frame->PadImage, kPadCentre);
    Release(m_frame->PadImage, kPadCentre);
    // Moves are sent from another thread, so an unwanted one needs time to arrive before the count
    // means anything.
    QTest::qWait(50);
    EXPECT_EQ(2u, m_ptz->Commands("ptzMove").size());
}

TEST_F(PTZPadTest, ANewCameraFirstStopsWhatThePadStartedOnTheOldOne) {
    // An arrow held while the selected pane changes.
    m_frame->SetCamera(Camera(1));
    Press(m_frame->PadImage, kLeftArrow);
    WaitForPTZCommands(*m_ptz, "ptzMove", 1); // sent before the stop could replace it
    // SetCamera() itself must send the stop while it still knows the old camera, because the
    // release comes after the change.
    m_frame->SetCamera(Camera(2));
    const auto moves = WaitForPTZCommands(*m_ptz, "ptzMove", 2);
    EXPECT_EQ((std::vector<double>{-0.0625, 0}), Values(moves, "DirXPercent"));
    Release(m_frame->PadImage, kLeftArrow); // belongs to no movement of the new camera
    EXPECT_FALSE(m_ramp->Running);

    // A lens button held while the selected pane changes.
    m_frame->SetCamera(Camera(1));
    Press(m_frame->LensImages[4]);
    m_frame->SetCamera(Camera(2));
    Release(m_frame->LensImages[4]);
    // Exactly two values: the stop comes from SetCamera(), and the release after it adds no second
    // 0.
    EXPECT_EQ((std::vector<double>{0.0625, 0}), Values(m_ptz->Commands("ptzIris"), "IrisSpeed"));
    QTest::qWait(50);
    EXPECT_EQ(2u, m_ptz->Commands("ptzMove").size());
    // Both the starts and the stops went to camera 1. A stop sent to camera 2 would leave camera 1
    // moving.
    for (const IQZDataPtr& request : m_ptz->Requests("SetPTZCommand"))
        EXPECT_EQ(TQZTestPTZCameras::CameraID(1), request->GetGUIDOrNull("CameraID"));
    EXPECT_FALSE(m_ramp->Running);
}

TEST_F(PTZPadTest, WithoutAxisPTZEverythingIsDisabled) {
    m_frame->SetCamera(Camera(3));
    SaveWidgetPng(m_frame.get(), "PTZPadDisabled");
    EXPECT_FALSE(m_frame->PadImage->isEnabled());
    for (QLabel* lens : m_frame->LensImages)
        EXPECT_FALSE(lens->isEnabled());
    EXPECT_FALSE(m_frame->SetButton->isEnabled());
    EXPECT_FALSE(m_frame->GotoButton->isEnabled());
    EXPECT_FALSE(m_frame->PresetEdit->isEnabled());
    EXPECT_FALSE(m_frame->OSDMenuButton->isEnabled());
    Press(m_frame->PadImage, kRightArrow);
    Release(m_frame->PadImage, kRightArrow);
    // Qt withholds mouse presses from a disabled widget, so the handlers are also called directly:
    // they have to refuse by themselves.
    m_frame->LensMouseDown(0);
    m_frame->LensMouseUp(0);
    QTest::qWait(50);
    EXPECT_TRUE(m_ptz->Requests("SetPTZCommand").empty());

    m_frame->SetCamera(Camera(2)); // "AxisPTZ" without "OSDMenu"
    EXPECT_TRUE(m_frame->PadImage->isEnabled());
    EXPECT_FALSE(m_frame->OSDMenuButton->isEnabled());
    // The same frame went from camera 3 over 2 to 1, so each SetCamera() must also switch on again
    // what an earlier camera switched off.
    m_frame->SetCamera(Camera(1));
    EXPECT_TRUE(m_frame->OSDMenuButton->isEnabled());
}

TEST_F(PTZPadTest, PresetButtonsAskAndSendTheSpinValue) {
    MessageBoxScript boxes;
    m_frame->SetCamera(Camera(1));
    m_frame->PresetEdit->setValue(7);
    // The two answers serve the two clicks on the Set button. The Goto and OSD menu buttons are
    // clicked without an answer prepared.
    boxes.Answers = {mrNo, mrYes};
    QTest::mouseClick(m_frame->SetButton, Qt::LeftButton);
    EXPECT_TRUE(m_ptz->Commands("ptzSetPresetIndex").empty());
    EXPECT_EQ("Are you sure to set the preset position?", boxes.Boxes.at(0).Text);
    QTest::mouseClick(m_frame->SetButton, Qt::LeftButton);
    QTest::mouseClick(m_frame->GotoButton, Qt::LeftButton);
    QTest::mouseClick(m_frame->OSDMenuButton, Qt::LeftButton);
    // One command of each type in click order: the Set click answered with No left nothing behind.
    EXPECT_EQ((std::vector<std::string>{"ptzSetPresetIndex", "ptzGotoPresetIndex", "ptzEnterOSDMenu"}),
              m_ptz->CommandTypes());
    EXPECT_EQ(7, m_ptz->Commands("ptzGotoPresetIndex").at(0)->GetInteger("PresetIndex", 0));
}

TEST_F(PTZPadTest, TheModeListAndTheDisplayManagersDefaultFollowEachOther) {
    // Starts from a known entry, so that the Down key lands on the second one whatever the default
    // mode was.
    m_frame->ModeCombo->setCurrentIndex(0);
    // In Qt a key press in a combo box emits activated() as a user's choice does, which
    // setCurrentIndex() does not.
    QTest::keyClick(m_frame->ModeCombo, Qt::Key_Down);
    EXPECT_EQ(ptzModeCenterPoint, m_services.DefaultMode);
    m_services.ChangeDefaultMode(ptzModeStandard);
    EXPECT_EQ("Standard ", m_frame->ModeCombo->currentText().toStdString());
    m_frame->SetPanTiltMode(ptzModeCenterPoint);
    EXPECT_EQ("Center point selection", m_frame->ModeCombo->currentText().toStdString());
    // A mode of 7 matches no entry, and the list keeps the one it showed.
    m_frame->SetPanTiltMode(TQZPanTiltControlMode(7));
    EXPECT_EQ("Center point selection", m_frame->ModeCombo->currentText().toStdString());
}

class PTZPadRightsTest : public PTZPadTest {
  protected:
    // GoogleTest runs the constructor before SetUp(), so these rights are in place before the site
    // and the frame are set up.
    PTZPadRightsTest() { m_rights = {"AllAccess/CameraMgr/PTZ/Use/GuardTour"}; }
};

TEST_F(PTZPadRightsTest, WithoutRightsTheButtonsStayOff) {
    m_frame->SetCamera(Camera(1));
    EXPECT_FALSE(m_frame->PadImage->isEnabled());
    EXPECT_FALSE(m_frame->LensImages[0]->isEnabled());
    EXPECT_FALSE(m_frame->SetButton->isEnabled());
    EXPECT_FALSE(m_frame->GotoButton->isEnabled());
    // The preset number stays editable without the rights. Nothing is sent until one of the
    // buttons is clicked, and those are off.
    EXPECT_TRUE(m_frame->PresetEdit->isEnabled());

    GrantOnly({"AllAccess/CameraMgr/PTZ/Use/Manual"});
    // The same camera is set again on purpose: SetCamera() must not skip a camera it already has,
    // since this call is what applies the new rights.
    m_frame->SetCamera(Camera(1));
    EXPECT_TRUE(m_frame->PadImage->isEnabled());
    EXPECT_TRUE(m_frame->GotoButton->isEnabled());
    EXPECT_FALSE(m_frame->SetButton->isEnabled()); // setting presets needs its own right
}

} // namespace QZPTZControlFrame_test
