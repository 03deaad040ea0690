// Live displays end to end: the client starts in this process exactly as its main starts it, against the
// test site (what qz-testserver serves, with its second site in the domain) on free loopback ports, and the
// operator logs in through the login dialog. Each camera of the sites shows its own hue, so the pixels a pane
// drew, read back from the display's device, tell which camera the pane shows (and that it is video, not a
// status picture). The program is started once for the whole test program (and once more by the restart
// scenario); each scenario sets the layout it needs first.
#include <QApplication>
#include <QPushButton>
#include <QLineEdit>
#include <QPainter>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/window/MainFrm.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/monitor/QZMonitorModule.h"
#include "shell/program/QZClientContext.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/display/QZDisplay.h"
#include "shell/layouts/QZDragObjects.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "shell/display/QZShellDisplayManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSecondSite.h"
#include "shell/views/QZDisplayViews.h"
#include "shell/display/QZPaneControls.h"
#include "shell/views/QZSaveViewDlg.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "tests/QZTestOutput.h"

namespace {

// Camera 1's privacy zones in the picture's virtual coordinates (16384 across): the top-left quarter, whose
// right the operator lacks, and the bottom-right quarter, whose right he holds.
const TGUID kHiddenZone{0x0E0E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kSeenZone{0x0E0E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

std::string ZoneRight(const TGUID& zone) {
    return "AllAccess/CameraMgr/AccessPrivacyZones/" + GUIDToName(TestCameraID(1)) + "/" + GUIDToName(zone);
}

IQZDataPtr PrivacyZones() {
    IQZDataPtr zones = CreateQZData();
    auto addZone = [&](const TGUID& id, int left, int top) {
        IQZDataPtr zone = zones->SetNewQZData(GUIDToName(id));
        zone->SetString("Name", "zone");
        IQZDataPtr area;
        zone->SetNewQZData("Masks")->AddNewQZData(area);
        // 640 x 480: 16384 x 12288 virtual units.
        const int w = 8192, h = 6144;
        for (auto [x, y] : {std::pair{left, top}, {left + w, top}, {left + w, top + h}, {left, top + h}}) {
            IQZDataPtr point;
            area->AddNewQZData(point);
            point->SetInteger("X", x);
            point->SetInteger("Y", y);
        }
    };
    addZone(kHiddenZone, 0, 0);
    addZone(kSeenZone, 8192, 6144);
    return zones;
}

// The test site's cameras, all four enabled (the fourth is disabled in the plain site), the first with
// privacy zones.
std::vector<TQZTestCamera> LiveCameras(const std::vector<TQZTestCamera>& plain, bool withFourth = true) {
    std::vector<TQZTestCamera> cameras;
    for (TQZTestCamera camera : plain) {
        if (camera.CameraID == TestCameraID(4)) {
            if (!withFourth) continue;
            camera.Enabled = true;
        }
        if (camera.CameraID == TestCameraID(1)) camera.PrivacyZones = PrivacyZones();
        cameras.push_back(camera);
    }
    return cameras;
}

// The program, started once (and once more by the restart).
struct LiveProgram : TestProgram {
    // The second site: the operator may watch its cameras but neither export them nor adjust their video.
    std::unique_ptr<TQZTestClientSite> Second;
    std::vector<TQZTestCamera> PlainCameras;
    IQZClientServices Services;
    // What the first display showed right after the login.
    int32_t CameraAfterLogin = -1;

    std::string Start();
    void End() { EndTestProgram(*this, Services); }
};
LiveProgram* g_program = nullptr;

TQZShellDisplayManager* Displays() {
    return g_program && g_program->Form
               ? dynamic_cast<TQZShellDisplayManager*>(g_program->Form->DisplayManager.get())
               : nullptr;
}

TQZDisplay* Primary() {
    return Displays() ? Displays()->GetDisplay(0) : nullptr;
}

QImage BackBuffer() {
    TQZDirectX* dx = Primary()->GetDirectX();
    return dx->GetDevice()->ReadSurface(dx->BackBuffer);
}

// The per-channel median of a horizontal strip of the pane's picture: at height fraction y, from left to
// right (fractions of the picture's width). The moving bar covers less than a third of such a strip, so the
// median is the background's colour.
uint32_t StripColor(const QImage& picture, const TQZRect& rect, double y, double left, double right) {
    std::vector<int> r, g, b;
    const int row = rect.Top + int(rect.Height() * y);
    for (int dy = -3; dy <= 3; ++dy)
        for (int x = rect.Left + int(rect.Width() * left); x < rect.Left + int(rect.Width() * right);
             x += 2) {
            const QRgb pixel = picture.pixel(x, row + dy);
            r.push_back(qRed(pixel));
            g.push_back(qGreen(pixel));
            b.push_back(qBlue(pixel));
        }
    if (r.empty()) return 0;
    auto median = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return uint32_t(v[v.size() / 2]);
    };
    return (median(r) << 16) | (median(g) << 8) | median(b);
}

// The test camera whose hue the pane shows in its lower left part (free of camera 1's zones); 0 when none.
int32_t CameraShown(const QImage& picture, int32_t paneIndex) {
    TQZDisplayPanel* pane = Primary()->PaneByIndex(paneIndex);
    if (!pane) return -1;
    // An empty pane has no picture: its whole rectangle is looked at.
    const TQZRect rect =
        pane->ImageRect.Width() > 8 && pane->ImageRect.Height() > 8 ? pane->ImageRect : pane->Rect;
    return TestCameraOfColor(StripColor(picture, rect, 0.75, 0.05, 0.45));
}

// The pane shows a camera item that has had pictures for a while (its frame rate is measured).
bool ShowsVideo(int32_t paneIndex) {
    TQZDisplayPanel* pane = Primary()->PaneByIndex(paneIndex);
    return pane && pane->CameraItem && pane->CameraItem->State == cisImage &&
           pane->CameraItem->FPSCounter.GetFPS() > 0;
}

// Waits until the panes show video, then a little more so every pane has drawn a recent picture.
// The wait's progress is the pictures handed to the panes: it gives up only after a minute in which none came
// (a hang), however slowly a loaded machine brings them.
bool WaitForVideo(std::vector<int32_t> panes) {
    const bool shown = qztest::WaitServingProgressing(
        [&] {
            return std::all_of(panes.begin(), panes.end(), [](int32_t pane) { return ShowsVideo(pane); });
        },
        [] { return Displays() ? int64_t(Displays()->Manager().GetShownImageCount()) : 0; }, 60000);
    qztest::WaitServing([] { return false; }, 300);
    return shown;
}

std::vector<int32_t> CamerasShown(const QImage& picture) {
    std::vector<int32_t> shown;
    for (int32_t i = 0; i < Primary()->GetPaneCount(); ++i)
        shown.push_back(CameraShown(picture, i));
    return shown;
}

// The main window as a person sees it: the widgets, with the device's picture where the screen panel is.
QImage WindowPicture() {
    TMainForm* form = g_program->Form;
    QImage window = form->grab().toImage();
    QWidget* panel = form->ScreenPanel;
    const QImage device = BackBuffer();
    QPainter painter(&window);
    const QPoint at = panel->mapTo(form, QPoint(0, 0));
    painter.drawImage(at, device, QRect(0, 0, panel->width(), panel->height()));
    return window;
}

void SavePicture(const QImage& picture, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    picture.save(QString::fromStdString((dir / (name + ".png")).string()));
}

void SetLayout(const TGUID& layoutID, bool empty) {
    Displays()->SetDisplayLayout(0, layoutID, empty, false);
    qztest::WaitServing([] { return !Primary()->IsLayoutPending(); });
}

// The program's start as main makes it, the operator's login through the dialog, and the first picture.
std::string LaunchProgram(LiveProgram& program) {
    const std::string error = LaunchTestProgram(program, program.Services);
    if (!error.empty()) return error;
    if (!program.Form->MonitoringAllowed) return "the renderer test refused live monitoring";
    if (!Primary()) return "no primary display";
    // What a new user sees: the start's single pane, filled once the site's cameras are known.
    if (WaitForVideo({0})) program.CameraAfterLogin = CameraShown(BackBuffer(), 0);
    SavePicture(WindowPicture(), "live-window-after-login");
    // The side panel with the camera tree, as its "Properties" tab opens it.
    QTest::mouseClick(program.Form->PropertiesTabSet, Qt::LeftButton, {},
                      program.Form->PropertiesTabSet->tabRect(0).center());
    QCoreApplication::processEvents();
    return {};
}

std::string LiveProgram::Start() {
    LiveProgram& program = *this;
    BeginTestProgram(program, "live-displays");

    program.Second = MakeTestSecondSite();
    program.Second->Site().Security().SetRoleRights(kQZTestAdminRoleID,
                                                    {"AllAccess/Alarm", "AllAccess/CameraMgr/View/Live"}, {});
    program.Second->Start();
    program.Site = std::make_unique<TQZTestClientSite>();
    AddSecondSiteToDomain(*program.Site, *program.Second);
    program.PlainCameras = program.Site->Cameras().Cameras();
    program.Site->Cameras().SetCameras(LiveCameras(program.PlainCameras));
    // The operator holds every right he uses here, and of camera 1's zones only the second.
    program.Site->Site().Security().SetRoleRights(kQZTestAdminRoleID,
                                                  {"AllAccess/Alarm", "AllAccess/Map", "AllAccess/Security",
                                                   "AllAccess/CameraMgr/View", "AllAccess/CameraMgr/Export",
                                                   "AllAccess/CameraMgr/Change", "AllAccess/CameraMgr/PTZ",
                                                   ZoneRight(kSeenZone)},
                                                  {});
    program.Site->Start();
    PrepareTestProgramHome(program);
    return LaunchProgram(program);
}

class LiveDisplaysTest : public ProgramSuiteTest<LiveProgram, &g_program> {};

void AfterTheLoginTheSinglePaneShowsTheFirstCameraLive() {
    EXPECT_EQ(g_program->CameraAfterLogin, 1) << "test-output/live-window-after-login.png";
    // The program's monitor module applies remote requests to the window's displays.
    TQZMonitorModule* monitor = g_program->Services.Context()->MonitorModule();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->GetDisplayManager(), &Displays()->Manager());
}

void ACameraDraggedFromTheTreeOntoAPaneShowsItsPicture() {
    SetLayout(LayoutMgr->GetQuadLayoutID(), true);
    ASSERT_EQ(Primary()->GetPaneCount(), 4);
    auto* frame = g_program->Form->CamerasPage->findChild<TQZCamerasVSTFrame*>();
    ASSERT_TRUE(frame);
    TQZCamerasVST* tree = frame->LiveCamerasVST;
    ASSERT_TRUE(tree->isVisible());
    PVirtualNode dome = nullptr;
    ASSERT_TRUE(qztest::WaitServing([&] {
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
            if (tree->Text(node, 0) == "Dome") dome = node;
        return dome != nullptr;
    }));

    // Qt's drag loop cannot be scripted: the target's part is played at the centre of the top-right pane.
    const TQZRect target = Primary()->PaneByIndex(1)->Rect;
    const QPoint drop((target.Left + target.Right) / 2, (target.Top + target.Bottom) / 2);
    bool accepted = false;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
        Primary()->DragOver(*DisplayDragObject, drop);
        accepted = Primary()->DragDrop(*DisplayDragObject, drop);
        return accepted ? Qt::CopyAction : Qt::IgnoreAction;
    });
    tree->ScrollIntoView(dome);
    const QRect cell = tree->visualRect(tree->IndexOf(dome, 0));
    const QPoint at(cell.left() + 12, cell.center().y());
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseMove(tree->viewport(), at + QPoint(6, 0));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at + QPoint(6, 0));
    ASSERT_TRUE(accepted);

    ASSERT_TRUE(WaitForVideo({1}));
    const QImage picture = BackBuffer();
    SavePicture(WindowPicture(), "live-window-tree-drop");
    EXPECT_EQ(CamerasShown(picture), (std::vector<int32_t>{0, 3, 0, 0}))
        << "test-output/live-window-tree-drop.png";
    EXPECT_NE(Displays()->Manager().FindCameraItem(TestCameraID(3), kQZCameraKindLive), nullptr);
}

void AQuadLayoutShowsTheFourCamerasOfTheSiteAndTheRunCommandsWindow() {
    SetLayout(LayoutMgr->GetQuadLayoutID(), false);
    ASSERT_EQ(Primary()->GetPaneCount(), 4);
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    const QImage picture = BackBuffer();
    const QImage window = WindowPicture();
    SavePicture(window, "live-window-quad");
    EXPECT_EQ(CamerasShown(picture), (std::vector<int32_t>{1, 2, 3, 4}))
        << "test-output/live-window-quad.png";
    EXPECT_EQ(Displays()->Manager().GetCameraItemCount(kQZCameraKindLive), 4);
}

void TheViewRecordOfTheProgramBringsTheQuadBack() {
    SetLayout(LayoutMgr->GetQuadLayoutID(), false);
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    const IQZDataPtr record = Displays()->SaveToQZData();
    ASSERT_NE(record, nullptr);
    SetLayout(LayoutMgr->GetSinglePaneLayoutID(), false);
    ASSERT_EQ(Primary()->GetPaneCount(), 1);
    Displays()->LoadFromQZData(record, false);
    qztest::WaitServing([] { return !Primary()->IsLayoutPending(); });
    ASSERT_EQ(Primary()->GetPaneCount(), 4);
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    EXPECT_EQ(CamerasShown(BackBuffer()), (std::vector<int32_t>{1, 2, 3, 4}));
}

void ACameraTheServerNoLongerListsLeavesItsPane() {
    SetLayout(LayoutMgr->GetQuadLayoutID(), false);
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    // The server drops camera 4 and tells the client; the registry's removal notice (3) clears its pane and
    // the display manager lets its stream go.
    g_program->Site->Cameras().SetCameras(LiveCameras(g_program->PlainCameras, false));
    g_program->Site->Notify(0).SendNotify({"CameraManager"});
    EXPECT_TRUE(qztest::WaitServing([] {
        TQZDisplayPanel* pane = Primary()->PaneByIndex(3);
        return pane->Empty && !pane->CameraItem;
    }));
    EXPECT_TRUE(qztest::WaitServing(
        [] { return Displays()->Manager().FindCameraItem(TestCameraID(4), kQZCameraKindLive) == nullptr; }));
    qztest::WaitServing([] { return false; }, 300);
    EXPECT_EQ(CamerasShown(BackBuffer()), (std::vector<int32_t>{1, 2, 3, 0}));
    EXPECT_TRUE(ShowsVideo(0) && ShowsVideo(1) && ShowsVideo(2)) << "the other panes go on";

    // Back on the list: the registry knows it again.
    g_program->Site->Cameras().SetCameras(LiveCameras(g_program->PlainCameras));
    g_program->Site->Notify(0).SendNotify({"CameraManager"});
    EXPECT_TRUE(qztest::WaitServing([] { return ClientCameraMgr()->GetCamera(TestCameraID(4)) != nullptr; }));
}

void APortraitCameraAlsoTakesTheEmptySpotBelowItsPane() {
    // A quad whose pane below the first is a spot.
    std::unique_ptr<TQZLayout> layout =
        TQZLayout::CreateCopy(LayoutMgr->GetLayout(LayoutMgr->GetQuadLayoutID()));
    for (int32_t i = 0; i < layout->GetCount(); ++i)
        layout->SetItemCamera(i, true, GUID_NULL, GUID_NULL);
    ASSERT_TRUE(Primary()->SetLayout(*layout, true));
    const int32_t below = Primary()->FindLowerPane(*Primary()->PaneByIndex(0));
    ASSERT_GT(below, 0);
    layout->GetItem(below)->Spot = true;
    ASSERT_TRUE(Primary()->SetLayout(*layout, true));
    const TQZBaseClientCameraPtr dome = ClientCameraMgr()->GetCamera(TestCameraID(3));
    ASSERT_TRUE(dome);
    dome->SetPortrait(true);
    Primary()->AssignCamera(0, TestCameraID(3), dome->GetSiteID());
    TQZDisplayPanel* upper = Primary()->PaneByIndex(0);
    TQZDisplayPanel* lower = Primary()->PaneByIndex(below);
    ASSERT_TRUE(upper->CameraItem);
    EXPECT_TRUE(upper->CameraItem->Camera == dome);
    EXPECT_EQ(lower->CameraItem, upper->CameraItem);
    EXPECT_EQ(upper->LowerPane, lower);
    EXPECT_EQ(lower->UpperPane, upper);
    // The other panes stay empty.
    for (int32_t i = 1; i < Primary()->GetPaneCount(); ++i)
        EXPECT_TRUE(i == below || !Primary()->PaneByIndex(i)->CameraItem) << i;
    EXPECT_TRUE(WaitForVideo({0}));
    const QImage picture = BackBuffer();
    SavePicture(WindowPicture(), "live-window-portrait");
    EXPECT_EQ(CameraShown(picture, 0), 3) << "test-output/live-window-portrait.png";
    dome->SetPortrait(false);
}

void PrivacyZonesHideThePictureInPanesAndStillsWhereTheOperatorLacksTheRight() {
    const TGUID single = LayoutMgr->GetSinglePaneLayoutID();
    SetLayout(single, true);
    Primary()->AssignCamera(0, TestCameraID(1), g_program->Site->Site().SiteID());
    ASSERT_TRUE(WaitForVideo({0}));
    const QImage picture = BackBuffer();
    SavePicture(WindowPicture(), "live-window-privacy");
    const TQZRect rect = Primary()->PaneByIndex(0)->ImageRect;
    // The zone he may not see through: covered by the "Privacy Zone" texture, no hue of camera 1.
    EXPECT_EQ(TestCameraOfColor(StripColor(picture, rect, 0.25, 0.05, 0.45)), 0)
        << "test-output/live-window-privacy.png";
    // The zone he holds the right of, and the rest of the picture: the video.
    EXPECT_EQ(TestCameraOfColor(StripColor(picture, rect, 0.75, 0.55, 0.95)), 1);
    EXPECT_EQ(TestCameraOfColor(StripColor(picture, rect, 0.25, 0.55, 0.95)), 1);
    EXPECT_EQ(TestCameraOfColor(StripColor(picture, rect, 0.75, 0.05, 0.45)), 1);

    // A still image of the camera takes the bitmap path: the hidden zone is solid black, the rest not.
    const QImage still =
        ClientCameraMgr()->GetImage(g_program->Site->Site().SiteID(), TestCameraID(1), 0, 320, 240);
    ASSERT_FALSE(still.isNull());
    SavePicture(still, "still-privacy");
    EXPECT_EQ(still.pixel(80, 60) & 0xFFFFFF, 0u);
    EXPECT_NE(still.pixel(240, 180) & 0xFFFFFF, 0u);
    EXPECT_NE(still.pixel(240, 60) & 0xFFFFFF, 0u);
}

TGUID FirstSiteID() {
    return g_program->Site->Site().SiteID();
}

// A quad of cameras 1, 5, 2 and 7: the first site's and the second's side by side.
const std::vector<std::pair<int32_t, TGUID>> kMixedQuad{{1, TQZTestSiteOptions{}.SiteID},
                                                        {5, kQZTestSecondSiteID},
                                                        {2, TQZTestSiteOptions{}.SiteID},
                                                        {7, kQZTestSecondSiteID}};

void ShowMixedQuad() {
    SetLayout(LayoutMgr->GetQuadLayoutID(), true);
    for (size_t i = 0; i < kMixedQuad.size(); ++i)
        Primary()->AssignCamera(int32_t(i), TestCameraID(kMixedQuad[i].first), kMixedQuad[i].second);
}

// "Save a view" as the operator fills it in: the name, OK.
void SaveViewAs(const std::string& name) {
    QTimer operatorTimer;
    operatorTimer.setInterval(20);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<TQZSaveViewDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->DisplayNameEdit->setText(QString::fromStdString(name));
        QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    });
    operatorTimer.start();
    Displays()->Views().SaveCurrentView();
}

TGUID LocalViewNamed(const std::string& name) {
    for (const TQZShellView& view : Displays()->Views().GetLocalViews())
        if (view.Name == name) return view.ID;
    return GUID_NULL;
}

void AViewHoldsCamerasOfBothSitesAndComesBack() {
    ASSERT_TRUE(ConnectSecondSite());
    ShowMixedQuad();
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    EXPECT_EQ(CamerasShown(BackBuffer()), (std::vector<int32_t>{1, 5, 2, 7}));
    SaveViewAs("Both sites");
    const TGUID viewID = LocalViewNamed("Both sites");
    ASSERT_FALSE(IsNullGUID(viewID)) << "saved as a local view";

    SetLayout(LayoutMgr->GetSinglePaneLayoutID(), true);
    ASSERT_EQ(Primary()->GetPaneCount(), 1);
    Displays()->Views().LoadView(viewID);
    qztest::WaitServing([] { return !Primary()->IsLayoutPending(); });
    ASSERT_EQ(Primary()->GetPaneCount(), 4);
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    const QImage picture = BackBuffer();
    SavePicture(WindowPicture(), "live-window-view-of-two-sites");
    EXPECT_EQ(CamerasShown(picture), (std::vector<int32_t>{1, 5, 2, 7}))
        << "test-output/live-window-view-of-two-sites.png";
    EXPECT_EQ(Primary()->PaneByIndex(1)->CameraItem->GetSiteID(), kQZTestSecondSiteID);
}

// The popup as it opens over a pane: the display manager's popup manager, shared by every pane.
IQZPopUpItemPtr PopupEntry(int32_t pane, const std::string& menu, const std::string& caption) {
    Primary()->PaneByIndex(pane)->BuildPopup();
    IQZPopUpItemPtr parent = Displays()->Manager().GetPopupManager()->FindItem(menu);
    return parent && !caption.empty() ? parent->FindChild(caption) : parent;
}

void PaneMenusFollowEachSitesRightsAndTheCamerasOwnDetectorsAndFeatures() {
    ASSERT_TRUE(ConnectSecondSite());
    // Harbour (second site, detectors of several kinds, plates), Quay (second site, a foreign kind without
    // the automatic zoom), Entrance (first site).
    SetLayout(LayoutMgr->GetQuadLayoutID(), true);
    Primary()->AssignCamera(0, TestCameraID(5), kQZTestSecondSiteID);
    Primary()->AssignCamera(1, TestCameraID(6), kQZTestSecondSiteID);
    Primary()->AssignCamera(2, TestCameraID(1), FirstSiteID());
    ASSERT_TRUE(WaitForVideo({0, 1, 2}));

    // Export and video adjustment: granted on the first site, refused on the second.
    ASSERT_TRUE(PopupEntry(2, "Utilities", "Save Image to File"));
    EXPECT_TRUE(PopupEntry(2, "Utilities", "Save Image to File")->GetEnabled());
    EXPECT_TRUE(PopupEntry(2, "Camera Manager", "Set Video Adjustment"));
    EXPECT_FALSE(PopupEntry(0, "Utilities", "Save Image to File")->GetEnabled())
        << "export refused on site 2";
    EXPECT_FALSE(PopupEntry(0, "Utilities", "Save Images to File")->GetEnabled());
    EXPECT_FALSE(PopupEntry(0, "Camera Manager", "Set Video Adjustment")) << "adjustment refused on site 2";

    // Harbour's detectors: the server's motion detector on, its inactive one off live, the server's plate
    // detector left to the plate pages, the camera's own plate entry listed.
    const TQZBaseClientCameraPtr harbour =
        ClientCameraMgr()->GetSiteCamera(kQZTestSecondSiteID, TestCameraID(5));
    ASSERT_TRUE(harbour);
    const TQZCameraDetectorPtr ownPlates = harbour->FindDetector(kQZOwnPlateRecognitionID);
    ASSERT_TRUE(ownPlates) << "plate recognition is on for Harbour";
    ASSERT_TRUE(PopupEntry(0, kQZMotionInfoMenu, "Harbour motion"));
    EXPECT_TRUE(PopupEntry(0, kQZMotionInfoMenu, "Harbour motion")->GetEnabled());
    ASSERT_TRUE(PopupEntry(0, kQZMotionInfoMenu, "Harbour idle"));
    EXPECT_FALSE(PopupEntry(0, kQZMotionInfoMenu, "Harbour idle")->GetEnabled()) << "inactive, live";
    EXPECT_FALSE(PopupEntry(0, kQZMotionInfoMenu, "Harbour plates")) << "a plate kind of another ID";
    EXPECT_TRUE(PopupEntry(0, kQZMotionInfoMenu, ownPlates->DisplayName));
    // A click switches the motion overlay on in this pane.
    PopupEntry(0, kQZMotionInfoMenu, "Harbour motion")->Click();
    EXPECT_TRUE(Primary()->PaneByIndex(0)->DetectorsControl.IsEnabled(kQZTestHarbourMotionID));
    PopupEntry(0, kQZMotionInfoMenu, "Harbour motion")->Click();

    // The automatic zoom: offered for the maker's own camera, never for the foreign kind.
    EXPECT_TRUE(PopupEntry(0, kQZVantriZoomMenu, ""));
    EXPECT_FALSE(PopupEntry(1, kQZVantriZoomMenu, "")) << "a camera without feature 1";
    SavePicture(WindowPicture(), "live-window-second-site-panes");
}

// The operator saves a view, quits and starts the program again: the displays come back as he left them
// and the view is still there.
void TheDisplaysAndASavedViewComeBackAfterARestart() {
    ASSERT_TRUE(ConnectSecondSite());
    ShowMixedQuad();
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    if (IsNullGUID(LocalViewNamed("Both sites"))) SaveViewAs("Both sites");
    ASSERT_FALSE(IsNullGUID(LocalViewNamed("Both sites")));

    // Quit: the window closes (disconnect confirmed) and the program ends as main ends it.
    g_program->Boxes->Answers.push_back(mrYes);
    g_program->Form->close();
    StopTestProgram(*g_program);

    // Start again.
    g_program->CameraAfterLogin = -1;
    const std::string error = LaunchProgram(*g_program);
    std::string boxes;
    for (const auto& box : g_program->Boxes->Boxes)
        boxes += box.Text + "\n";
    ASSERT_EQ(error, "") << boxes;
    qztest::WaitServing([] { return !Primary()->IsLayoutPending(); });
    ASSERT_EQ(Primary()->GetPaneCount(), 4) << "the quad came back";
    ASSERT_TRUE(WaitForVideo({0, 2}));
    const std::vector<int32_t> first = CamerasShown(BackBuffer());
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[2], 2);
    const TGUID viewID = LocalViewNamed("Both sites");
    ASSERT_FALSE(IsNullGUID(viewID)) << "the local view was kept";

    // With the second site connected again the view shows every camera.
    ASSERT_TRUE(ConnectSecondSite());
    Displays()->Views().LoadView(viewID);
    qztest::WaitServing([] { return !Primary()->IsLayoutPending(); });
    ASSERT_TRUE(WaitForVideo({0, 1, 2, 3}));
    const QImage picture = BackBuffer();
    SavePicture(WindowPicture(), "live-window-after-restart");
    EXPECT_EQ(CamerasShown(picture), (std::vector<int32_t>{1, 5, 2, 7}))
        << "test-output/live-window-after-restart.png";
}

// One program process runs every scenario in turn: the program is heavy on a software renderer, and several
// of them side by side starve one another.
TEST_F(LiveDisplaysTest, PanesShowTheSitesCamerasLive) {
    {
        SCOPED_TRACE("AfterTheLoginTheSinglePaneShowsTheFirstCameraLive");
        AfterTheLoginTheSinglePaneShowsTheFirstCameraLive();
    }
    {
        SCOPED_TRACE("ACameraDraggedFromTheTreeOntoAPaneShowsItsPicture");
        ACameraDraggedFromTheTreeOntoAPaneShowsItsPicture();
    }
    {
        SCOPED_TRACE("AQuadLayoutShowsTheFourCamerasOfTheSiteAndTheRunCommandsWindow");
        AQuadLayoutShowsTheFourCamerasOfTheSiteAndTheRunCommandsWindow();
    }
    {
        SCOPED_TRACE("TheViewRecordOfTheProgramBringsTheQuadBack");
        TheViewRecordOfTheProgramBringsTheQuadBack();
    }
    {
        SCOPED_TRACE("ACameraTheServerNoLongerListsLeavesItsPane");
        ACameraTheServerNoLongerListsLeavesItsPane();
    }
    {
        SCOPED_TRACE("APortraitCameraAlsoTakesTheEmptySpotBelowItsPane");
        APortraitCameraAlsoTakesTheEmptySpotBelowItsPane();
    }
    {
        SCOPED_TRACE("PrivacyZonesHideThePictureInPanesAndStillsWhereTheOperatorLacksTheRight");
        PrivacyZonesHideThePictureInPanesAndStillsWhereTheOperatorLacksTheRight();
    }
    {
        SCOPED_TRACE("AViewHoldsCamerasOfBothSitesAndComesBack");
        AViewHoldsCamerasOfBothSitesAndComesBack();
    }
    {
        SCOPED_TRACE("PaneMenusFollowEachSitesRightsAndTheCamerasOwnDetectorsAndFeatures");
        PaneMenusFollowEachSitesRightsAndTheCamerasOwnDetectorsAndFeatures();
    }
    {
        SCOPED_TRACE("TheDisplaysAndASavedViewComeBackAfterARestart");
        TheDisplaysAndASavedViewComeBackAfterARestart();
    }
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "live-displays");
}
