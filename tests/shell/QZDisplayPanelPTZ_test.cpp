// A pane's PTZ routing against PTZ cameras of a test site: presses, drags, releases, the wheel, the
// centre-point click and the zoom rectangle reach the server as the right PTZ commands, only on a live pane
// showing a picture; the pane record carries the control's state; the target is drawn in standard mode only
// (read back from the device, PNGs beside the output).
#include "shell/display/QZDisplayPanel.h"

#include <optional>

#include "supportlib/qzimage.h"
#include "tests/devices/PTZTestDoubles.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/shell/PaneFakes.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "video/QZVideoCardValidation.h"

namespace QZDisplayPanelPTZ_test {
namespace {

using namespace panetest;

// A display with a single pane that records which panes are selected and deselected, so tests can
// check a press's side effects. The device and the panel are borrowed pointers and must outlive
// it. Tests change mode directly to take the pane off live.
class PTZDisplay : public IQZPaneDisplay {
  public:
    PTZDisplay(TQZDirectX* dx, TQZScreenPanel* panel) : dx(dx), panel(panel) {}
    TQZDirectX* GetDirectX() override { return dx; }
    TQZScreenPanel* GetScreenPanel() override { return panel; }
    uint8_t GetMode() override { return mode; }
    int32_t GetLayoutPaneCount() override { return 1; }
    bool IsFullSpot() override { return false; }
    bool IsStartingDrag() override { return false; }
    void CameraNotify(const TGUID&, const TGUID&, const TQZPictureSize*, uint8_t) override {}
    void PaneSelected(const TGUID&) override {}
    void SelectPane(int32_t index, bool) override { selected.push_back(index); }
    void DeselectPane(int32_t index, bool) override { deselected.push_back(index); }
    void Present(const TQZRect&) override {}
    int32_t GetSmallFontId() override { return -1; }
    int32_t GetSmallFontHeight() override { return 11; }

    TQZDirectX* dx;
    TQZScreenPanel* panel;
    uint8_t mode = dmLive;
    std::vector<int32_t> selected, deselected;
};

constexpr int kLeft = 1, kMiddle = 3;

// Builds one pane filling an 800x600 screen, which puts its centre at (400, 300) and makes the
// expected fractions easy to check: x = 200 is 0.25 and y = 450 is 0.75.
class PanePTZTest : public PTZSiteFixture {
  protected:
    static constexpr int kWidth = 800, kHeight = 600;
    void SetUp() override {
        PTZSiteFixture::SetUp();
        REQUIRE_GL_APP();
        ASSERT_TRUE(m_dx.Open("ptz panes", kWidth, kHeight,
                              {.NoBranding = true, .AdapterSurfaces = true, .RGBDecoding = true}));
        m_screen = std::make_unique<TQZScreenPanel>();
        m_screen->resize(kWidth, kHeight);
        m_display = std::make_unique<PTZDisplay>(m_dx.get(), m_screen.get());
        m_paneServices = std::make_shared<FakeServices>();
        m_paneServices->popup = std::make_unique<TQZPopUpManager>();
        // The current services are noted before the replacement goes in, so that Undo in TearDown
        // has the earlier ones to put back.
        m_installs.Keep(&PaneServices, &SetPaneServices);
        SetPaneServices(m_paneServices);
        m_layout = std::make_unique<TQZLayout>();
        auto item = std::make_unique<TQZLayoutItem>(m_layout.get(), 0, nullptr);
        item->SetRect({0, 0, 1, 1});
        // The raw pointer is taken before the move, which leaves item empty. The layout owns the
        // item from then on and has to outlive the pane that is given this pointer.
        TQZLayoutItem* raw = item.get();
        m_layout->AddItem(std::move(item));
        m_pane = std::make_unique<TQZDisplayPanel>(raw, 0, m_display.get(), m_screen.get(), nullptr);
    }
    void TearDown() override {
        // Teardown runs from user to used: the pane holds pointers to the camera items, the
        // display and the screen, the items were given the display, and the display borrows the
        // screen and the device. Resetting in another order would leave one of them with a
        // dangling pointer.
        m_pane.reset();
        m_items.clear();
        m_installs.Undo();
        m_display.reset();
        m_screen.reset();
        m_dx.reset();
        PTZSiteFixture::TearDown();
    }
    // Shows camera n in the pane with a picture of one colour.
    void Show(int32_t n, TQZPanTiltControlMode mode = ptzModeStandard) {
        // Set before the pane gets its camera, because the control created for that camera starts
        // in this mode.
        m_services.DefaultMode = mode;
        // Items are added, not replaced, so the one the pane still points to stays valid while a
        // second Show switches cameras. The last entry is the one on display.
        m_items.push_back(std::make_unique<TQZDisplayCameraItem>(Camera(n), m_display.get()));
        TQZDisplayCameraItem* item = m_items.back().get();
        item->AddPane();
        m_pane->SetCameraItem(item);
        m_pane->Empty = false;
        TQZTestPaneFrame options;
        // An opaque black picture means that any green read back later comes from what the pane
        // draws over it.
        options.Color = 0xFF000000;
        item->NewImage(Frame(options), false);
        // The state and the image rectangle are set by hand to put the pane into the condition of
        // showing a picture. With the image covering the whole pane, pane coordinates and picture
        // coordinates share the same fractions.
        item->State = cisImage;
        m_pane->ImageRect = m_pane->Rect;
    }
    QImage Picture(const std::string& tag) {
        m_dx->Clear(0xFF000000);
        // The cursor is given in global coordinates and lies inside the pane, well away from the
        // centre pixels that the target test samples.
        m_services.Cursor = m_screen->mapToGlobal(QPoint(100, 100));
        m_pane->Paint(false);
        QImage image = m_dx->GetDevice()->ReadSurface(m_dx->BackBuffer);
        SaveTestPicture(image, tag);
        return image;
    }
    // The count is cumulative from the start of the test: after Moves(1), the next command is
    // awaited with Moves(2) and found at index 1.
    std::vector<IQZDataPtr> Moves(size_t count) { return WaitForPTZCommands(*m_ptz, "ptzMove", count); }

    PTZServicesDouble m_services;
    TQZTestInstalls m_installs;
    TQZTestDevice m_dx;
    std::unique_ptr<TQZScreenPanel> m_screen;
    std::unique_ptr<PTZDisplay> m_display;
    std::shared_ptr<FakeServices> m_paneServices;
    std::unique_ptr<TQZLayout> m_layout;
    std::vector<std::unique_ptr<TQZDisplayCameraItem>> m_items;
    std::unique_ptr<TQZDisplayPanel> m_pane;
};

} // namespace

TEST_F(PanePTZTest, OnlyAnAxisPTZCameraGetsAMouseControl) {
    Show(3);
    EXPECT_FALSE(m_pane->PTZControl);
    EXPECT_FALSE(m_pane->MouseDown(kLeft, 400, 300, 0));
    Show(2);
    ASSERT_TRUE(m_pane->PTZControl);
    // Taking the camera away must also drop the control that belonged to it.
    m_pane->SetCameraItem(nullptr);
    EXPECT_FALSE(m_pane->PTZControl);
}

TEST_F(PanePTZTest, ADragFromTheCentreMovesTheCameraAndTheReleaseStopsIt) {
    Show(1);
    EXPECT_FALSE(m_pane->MouseDown(kLeft, 700, 300, 0)); // outside the drag circle (radius 200)
    // About 22 pixels from the centre, so inside the circle, while the press before it was 300
    // away. The single entry in selected covers both presses.
    ASSERT_TRUE(m_pane->MouseDown(kLeft, 420, 310, 0));
    EXPECT_EQ(std::vector<int32_t>{0}, m_display->selected);
    EXPECT_TRUE(m_pane->MouseMove(550, 300)); // from the centre (400, 300): full speed right
    auto moves = Moves(1);
    ASSERT_EQ(1u, moves.size());
    EXPECT_DOUBLE_EQ(1.0, moves[0]->GetDouble("DirXPercent", 0));
    EXPECT_TRUE(m_pane->MouseUp(kLeft, 550, 300));
    moves = Moves(2);
    ASSERT_EQ(2u, moves.size());
    // The fallback value is 1 where 0 is expected, so a stop command without the field fails
    // instead of passing by default. The other reads here choose their fallbacks the same way.
    EXPECT_DOUBLE_EQ(0, moves[1]->GetDouble("DirXPercent", 1));

    // The middle button zooms; the wheel zooms in steps of four times the delta.
    EXPECT_TRUE(m_pane->MouseDown(kMiddle, 100, 400, 0));
    // The press at (100, 400) is about 316 pixels from the centre, so the middle button is not
    // bound to the drag circle. Moving up 25 pixels gives the zoom value 0.5, and the release
    // sends 0 to stop it.
    m_pane->MouseMove(100, 375);
    EXPECT_TRUE(m_pane->MouseUp(kMiddle, 100, 375));
    EXPECT_TRUE(m_pane->MouseWheel(120));
    const auto zooms = m_ptz->Commands("ptzZoom");
    ASSERT_EQ(3u, zooms.size());
    EXPECT_DOUBLE_EQ(0.5, zooms[0]->GetDouble("Value", 0));
    EXPECT_DOUBLE_EQ(0, zooms[1]->GetDouble("Value", 1));
    // The type tells a step from a continuous zoom; both carry their amount in the same field,
    // here 120 * 4 = 480.
    EXPECT_EQ("ptzZoomStep", zooms[2]->GetString("Type", ""));
    EXPECT_DOUBLE_EQ(480, zooms[2]->GetDouble("Value", 0));
}

TEST_F(PanePTZTest, NothingIsRoutedOffALivePictureButARunningDragStillEnds) {
    Show(1);
    // Only the mode changes; the camera and its picture stay as they were, so the refusals below
    // are due to the mode alone.
    m_display->mode = dmPlayback;
    EXPECT_FALSE(m_pane->MouseDown(kLeft, 400, 300, 0));
    EXPECT_FALSE(m_pane->MouseWheel(120));
    m_display->mode = dmLive;
    ASSERT_TRUE(m_pane->MouseDown(kLeft, 400, 300, 0));
    m_pane->MouseMove(550, 300);
    // Waits until the drag's own move has gone out before the picture is lost, so that the second
    // command can only come from what follows.
    Moves(1);
    m_items.back()->State = cisCameraLost; // the picture goes mid-drag
    EXPECT_FALSE(m_pane->MouseMove(560, 300));
    // The release is still handled without a picture, because otherwise the camera would keep
    // moving after the button is up. Exactly two moves in total show that the refused move to 560
    // sent nothing.
    EXPECT_TRUE(m_pane->MouseUp(kLeft, 560, 300));
    const auto moves = Moves(2);
    ASSERT_EQ(2u, moves.size());
    EXPECT_DOUBLE_EQ(0, moves[1]->GetDouble("DirXPercent", 1));
    EXPECT_FALSE(m_pane->PTZControl->IsDragging());
}

TEST_F(PanePTZTest, InCentrePointModeTheReleasePointIsSentAfterTheTimer) {
    Show(1, ptzModeCenterPoint);
    ASSERT_EQ(ptzModeCenterPoint, m_pane->PTZControl->GetControlMode());
    EXPECT_FALSE(m_pane->MouseDown(kLeft, 400, 300, 0)); // the press only deselects
    EXPECT_EQ(std::vector<int32_t>{0}, m_display->deselected);
    EXPECT_TRUE(m_pane->MouseUp(kLeft, 400, 300));
    // The release only notes the point; the command goes out when the timer fires, which the test
    // does by hand instead of waiting. The point (400, 300) becomes 400 / 800 = 0.5 and 300 / 600
    // = 0.5.
    m_services.Timers.at(1)->Fire(); // the control's centre-point timer
    const auto points = m_ptz->Commands("ptzSelectCenterPoint");
    ASSERT_EQ(1u, points.size());
    EXPECT_DOUBLE_EQ(0.5, points[0]->GetDouble("Pan", 0));
    EXPECT_DOUBLE_EQ(0.5, points[0]->GetDouble("Tilt", 0));
    // A double click stops the pending one.
    m_pane->MouseUp(kLeft, 200, 150);
    // Stopping drops the point (200, 150) left by the release above, so firing the timer
    // afterwards sends nothing and the count stays at one.
    m_pane->StopPTZTimer();
    m_services.Timers.at(1)->Fire();
    EXPECT_EQ(1u, m_ptz->Commands("ptzSelectCenterPoint").size());
}

TEST_F(PanePTZTest, AnAltRectangleZoomsToItsAreaWhenLargeEnough) {
    Show(1);
    // This point is 250 pixels from the centre, outside the drag circle, yet the press is taken:
    // with Alt held it begins a rectangle, not a drag.
    EXPECT_TRUE(m_pane->MouseDown(kLeft, 200, 150, Qt::AltModifier));
    EXPECT_TRUE(m_pane->Selecting);
    m_pane->MouseMove(600, 450);
    EXPECT_TRUE(m_pane->MouseUp(kLeft, 600, 450));
    EXPECT_FALSE(m_pane->Selecting);
    // Two per cent of the pane or less in either direction: nothing.
    m_pane->MouseDown(kLeft, 200, 150, Qt::AltModifier);
    // The rectangle is 400 / 800 = 50 per cent wide but only 10 / 600, about 1.7 per cent, high.
    // One side that is too small is enough to discard it.
    m_pane->MouseMove(600, 160);
    m_pane->MouseUp(kLeft, 600, 160);
    const auto areas = m_ptz->Commands("ptzSelectZoomArea");
    ASSERT_EQ(1u, areas.size());
    // The corners are fractions of the picture: 200 / 800 and 150 / 600 give 0.25, 600 / 800 and
    // 450 / 600 give 0.75.
    EXPECT_DOUBLE_EQ(0.25, areas[0]->GetDouble("X1", 0));
    EXPECT_DOUBLE_EQ(0.25, areas[0]->GetDouble("Y1", 0));
    EXPECT_DOUBLE_EQ(0.75, areas[0]->GetDouble("X2", 0));
    EXPECT_DOUBLE_EQ(0.75, areas[0]->GetDouble("Y2", 0));

    Show(2); // no "PTZSelectZoomArea": Alt is an ordinary press
    EXPECT_TRUE(m_pane->MouseDown(kLeft, 400, 300, Qt::AltModifier));
    EXPECT_FALSE(m_pane->Selecting);
    m_pane->MouseUp(kLeft, 400, 300);
}

TEST_F(PanePTZTest, ThePaneRecordCarriesTheControlsStateAndThePopupItsMenu) {
    Show(1);
    m_pane->PTZControl->SetEnabled(false);
    const IQZDataPtr record = m_pane->SaveToQZData();
    const IQZDataPtr data = record->GetQZData("PTZ")->GetQZData("Data");
    EXPECT_FALSE(data->GetBoolean("Enabled", true));

    // Showing the camera again gives a fresh control that is enabled, so the disabled state seen
    // after loading can only come from the record.
    Show(1);
    EXPECT_TRUE(m_pane->PTZControl->GetEnabled());
    m_pane->LoadFromQZData(record);
    EXPECT_FALSE(m_pane->PTZControl->GetEnabled());

    m_pane->PTZControl->SetEnabled(true);
    m_pane->BuildPopup();
    EXPECT_TRUE(m_paneServices->popup->FindItem("PTZ"));
    Show(3);
    // Both calls build into the same popup manager, so this also shows that the PTZ entry of the
    // previous camera does not linger.
    m_pane->BuildPopup();
    EXPECT_FALSE(m_paneServices->popup->FindItem("PTZ"));
}

TEST_F(PanePTZTest, TheTargetIsDrawnInStandardModeOnly) {
    Show(1);
    const int cx = kWidth / 2, cy = kHeight / 2;
    QImage standard = Picture("standard");
    // Green alone is enough to detect the target, since the cleared surface and the picture both
    // have none.
    const auto green = [](const QImage& image, int x, int y) { return qGreen(image.pixel(x, y)); };
    EXPECT_GT(green(standard, cx, cy), 0x40) << "the centre dot; " << SaveTestPicture(standard, "centre");
    EXPECT_GT(green(standard, cx + 12, cy), 0x20) << "the right arrow";
    EXPECT_GT(green(standard, cx, cy - 12), 0x20) << "the upper arrow";
    // Exactly 0 here proves that the background is black and that the values above come from the
    // target, which ends within 40 pixels of the centre.
    EXPECT_EQ(0, green(standard, cx + 40, cy)) << "nothing beyond the arrows";

    // The mode is switched on the same control with the same picture still shown, so the mode is
    // the only difference between the two images.
    m_pane->PTZControl->SetControlMode(ptzModeCenterPoint);
    QImage centre = Picture("centre-point");
    EXPECT_EQ(0, green(centre, cx, cy));
    EXPECT_EQ(0, green(centre, cx + 12, cy));
}

} // namespace QZDisplayPanelPTZ_test
