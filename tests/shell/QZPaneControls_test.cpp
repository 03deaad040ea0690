// The pane menu controls: each submenu's items as the popup opens (rights per site, camera states, display
// modes, detector kinds), their clicks, the stored subtrees, what the controls draw (status icons, the
// blinking "Exporting", the frame rate; PNGs beside the output), the map view seam, and the window of an
// additional display on virtual monitors.
#include "shell/display/QZPaneControls.h"

#include <QApplication>
#include <QMenu>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/devices/RightsSite.h"
#include "tests/shell/PaneFixture.h"
#include "shell/display/QZDisplayAdditionForm.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZMonitors.h"
#include "uikit/QZWorkingForm.h"
#include "tests/support/QZTestWait.h"

namespace QZPaneControls_test {
namespace {

using namespace panetest;

// Fixed, distinct IDs, so that stored names and the order of switches can be compared exactly.
const TGUID kMotionID{0xD0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kTrackerID{0xD0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
// Differs from kQZOwnPlateRecognitionID. That difference decides that "Motion Info" leaves this
// detector out although it is active.
const TGUID kOtherPlateID{0xD0000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
const TGUID kInactiveID{0xD0000004, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};

// Lets a test drop and restore the connection through a plain field while the rights stay as they
// are, so each reason for a missing menu item can be tried alone.
class Site : public RightsSite {
  public:
    bool IsConnected() override { return Connected; }
    bool Connected = true;
};

// Each detector is placed on kSite and kCamera, so it belongs to the camera that the helper below
// builds. The tests vary the ID, the active flag, the kind and the name.
TQZCameraDetectorPtr Detector(const TGUID& id, bool active, const std::string& kind,
                              const std::string& name) {
    return std::make_shared<TQZCameraDetector>(kSite, kCamera, id, active, kind, name, "", ltSystem, ctSystem,
                                               nullptr);
}

// A camera with detectors of several kinds: motion, tracker, a plate kind of another ID, the camera's own
// plate entry and an inactive one, in that order.
std::shared_ptr<JournalCamera> CameraWithDetectors() {
    // With false the camera starts without detectors, as the bare pane in the "Motion Info" test
    // shows, so the list holds exactly the five added here.
    auto camera = MakeCamera(kCamera, "Gate", false);
    camera->AddDetector(Detector(kMotionID, true, "AlarmDetectorMotion", "Motion"));
    camera->AddDetector(Detector(kTrackerID, true, "AlarmDetectorTracker", "Tracker"));
    camera->AddDetector(Detector(kOtherPlateID, true, "AlarmDetectorLPR", "Plates elsewhere"));
    camera->AddDetector(
        Detector(kQZOwnPlateRecognitionID, true, "AlarmDetectorLicensePlateRecognition", "Plates"));
    // Shares its kind with the first detector and differs in being inactive, so a difference in
    // the menu between the two comes from that flag.
    camera->AddDetector(Detector(kInactiveID, false, "AlarmDetectorMotion", "Quiet"));
    return camera;
}

// Adds a popup manager and a connected site with all rights to the pane fixture. A test then takes
// away what it wants to see missing and builds the popup again.
class ControlsTest : public PaneTest {
  protected:
    void SetUp() override {
        PaneTest::SetUp();
        // A skip inside the base SetUp() returns from that function alone. Without this check the
        // lines below would still run on a fixture that was not set up.
        if (IsSkipped()) return;
        services->popup = std::make_unique<TQZPopUpManager>();
        site = std::make_shared<Site>();
        site->SiteID = kSite;
        site->AllRights = true;
        // Registered under the name of its ID, the key by which a camera's site is found. Clearing
        // this map stands for a camera whose site is unknown.
        services->sites[GUIDToName(kSite)] = site;
    }
    void TearDown() override {
        // The option is global and outlives the fixture. Resetting it here also covers a test that
        // an ASSERT ended early.
        QZDebugOptions.Client.ShowDisableRenderingOptions = false;
        PaneTest::TearDown();
    }
    IQZPopUpItemPtr Menu(const std::string& caption) { return services->popup->FindItem(caption); }
    // A missing submenu gives null just like a missing entry, so a check for absence holds in both
    // cases. Entries are looked up anew after each BuildPopup().
    IQZPopUpItemPtr Entry(const std::string& menu, const std::string& caption) {
        IQZPopUpItemPtr parent = Menu(menu);
        return parent ? parent->FindChild(caption) : nullptr;
    }
    // A null item gives an empty list. Separators are listed as well, with the caption "-".
    static std::vector<std::string> Captions(const IQZPopUpItemPtr& item) {
        std::vector<std::string> result;
        for (int i = 0; item && i < item->ChildCount(); ++i)
            result.push_back(item->Child(i)->GetCaption());
        return result;
    }
    // A full pane showing a camera in State 0.
    TQZDisplayPanel* PaneWithCamera(std::shared_ptr<JournalCamera> camera = MakeCamera(), bool spot = false) {
        TQZDisplayPanel* pane = AddPane(0, 0, 1, 1, spot);
        TQZDisplayCameraItem* item = AddItem(std::move(camera));
        Show(pane, item);
        // No frame has been delivered at this point. The state alone serves the menu tests, while
        // the drawing tests call NewImage() themselves.
        item->State = cisImage;
        return pane;
    }

    // The same object that services->sites holds, so a change made here counts from the next
    // BuildPopup() on.
    std::shared_ptr<Site> site;
};

// ---------------------------------------------------------------------------------------------------------
// "Monitor"

TEST_F(ControlsTest, MonitorItemsFollowThePaneAndTheirClicksChangeIt) {
    TQZDisplayPanel* plain = PaneWithCamera();
    plain->BuildPopup();
    EXPECT_EQ(Captions(Menu("Monitor")),
              (std::vector<std::string>{"Show Framerate", "Spot", "Lock Monitor", "-", "Select Panel"}))
        << "no rendering switches without the debug option";
    EXPECT_FALSE(Entry("Monitor", "Spot")->GetEnabled()) << "Spot only on a spot pane";

    Entry("Monitor", "Show Framerate")->Click();
    Entry("Monitor", "Lock Monitor")->Click();
    EXPECT_TRUE(plain->PanelControl.ShowFPS);
    EXPECT_TRUE(plain->PanelControl.LockPanel);
    plain->Selected = true;
    // Check marks are set while the popup is built, so the clicks above show in the menu only
    // after this call.
    plain->BuildPopup();
    EXPECT_TRUE(Entry("Monitor", "Show Framerate")->GetChecked());
    EXPECT_TRUE(Entry("Monitor", "Lock Monitor")->GetChecked());
    EXPECT_TRUE(Entry("Monitor", "Select Panel")->GetChecked());
    Entry("Monitor", "Select Panel")->Click();
    // Deselecting reports in two directions: the display records the pane, and the services
    // receive an empty ID in place of the camera's.
    EXPECT_EQ(display->deselected, (std::vector<int32_t>{0}));
    ASSERT_FALSE(services->selected.empty());
    EXPECT_EQ(services->selected.back(), TGUID{}) << "no camera selected any more";

    // A spot pane with the debug option: Spot is offered and toggles the layout item.
    QZDebugOptions.Client.ShowDisableRenderingOptions = true;
    TQZDisplayPanel* spot = PaneWithCamera(MakeCamera(), true);
    spot->BuildPopup();
    // Eight entries against the five of the plain pane. The debug option adds three, and the
    // entries built for the other pane are replaced, not added to.
    EXPECT_EQ(Captions(Menu("Monitor")).size(), 8u);
    ASSERT_TRUE(Entry("Monitor", "Spot")->GetEnabled());
    EXPECT_FALSE(Entry("Monitor", "Spot")->GetChecked());
    Entry("Monitor", "Spot")->Click();
    EXPECT_TRUE(spot->LayoutItem->SpotEnabled);
    spot->BuildPopup();
    EXPECT_TRUE(Entry("Monitor", "Spot")->GetChecked());

    // "Disable prepair for rendering" only while rendering is off; turning rendering on unfreezes.
    EXPECT_FALSE(Entry("Monitor", "Disable prepair for rendering")->GetEnabled());
    Entry("Monitor", "Disable rendering")->Click();
    EXPECT_TRUE(spot->PanelControl.DisableRendering);
    spot->BuildPopup();
    ASSERT_TRUE(Entry("Monitor", "Disable prepair for rendering")->GetEnabled());
    Entry("Monitor", "Disable prepair for rendering")->Click();
    // The click acts on the camera item, not on the pane's own settings, so rendering must release
    // it again when it comes back.
    EXPECT_TRUE(spot->CameraItem->Frozen);
    Entry("Monitor", "Disable rendering")->Click();
    EXPECT_FALSE(spot->PanelControl.DisableRendering);
    // Had the item stayed frozen, the entry that releases it would be disabled as soon as
    // rendering is on again.
    EXPECT_FALSE(spot->CameraItem->Frozen);
}

// ---------------------------------------------------------------------------------------------------------
// "Utilities"

TEST_F(ControlsTest, SavingNeedsTheStateAndTheExportRightAndNeverVideoOnPlayback) {
    TQZDisplayPanel* pane = PaneWithCamera();
    // In live mode with the right, a single image needs one of the first three states, while the
    // series is also offered in cisWaitingForRefresh and cisNoData. Playback keeps the single
    // image and refuses the series, and without the right both are off.
    struct Row {
        uint8_t state;
        bool right, exporting;
        uint8_t mode;
        bool saveImage, saveImages, checked;
    } rows[] = {
        {cisImage, true, false, dmLive, true, true, false},
        {cisCameraLost, true, true, dmLive, true, true, true},
        {cisServerLost, true, false, dmLive, true, true, false},
        {cisWaitingForRefresh, true, false, dmLive, false, true, false},
        {cisNoData, true, false, dmLive, false, true, false},
        {cisImage, false, false, dmLive, false, false, false},
        {cisImage, true, true, dmPlayback, true, false, true},
    };
    for (const Row& row : rows) {
        pane->CameraItem->State = row.state;
        display->mode = row.mode;
        services->exporting = row.exporting;
        // Each row sets all of its inputs again, so a right refused in one row does not reach the
        // next.
        services->refused.clear();
        if (!row.right) services->refused.insert(kQZRightExportLive);
        pane->BuildPopup();
        const std::string name = "state " + std::to_string(row.state) + " right " +
                                 std::to_string(row.right) + " mode " + std::to_string(row.mode);
        EXPECT_EQ(Entry("Utilities", "Save Image to File")->GetEnabled(), row.saveImage) << name;
        EXPECT_EQ(Entry("Utilities", "Save Images to File")->GetEnabled(), row.saveImages) << name;
        // The check mark follows the running export and not whether the entry is enabled: in the
        // playback row the entry is disabled and still checked.
        EXPECT_EQ(Entry("Utilities", "Save Images to File")->GetChecked(), row.checked) << name;
    }
    Entry("Utilities", "Save Image to File")->Click();
    Entry("Utilities", "Save Images to File")->Click();
    EXPECT_EQ(services->savedFrames, 1);
    EXPECT_EQ(services->exportToggles, 1);
}

// ---------------------------------------------------------------------------------------------------------
// "Camera Manager"

TEST_F(ControlsTest, VideoAdjustmentIsDecidedOnTheCamerasOwnSiteWhenThePopupOpens) {
    auto camera = MakeCamera();
    TQZDisplayPanel* pane = PaneWithCamera(camera);
    pane->BuildPopup();
    ASSERT_TRUE(Entry("Camera Manager", "Set Video Adjustment"));
    Entry("Camera Manager", "Set Video Adjustment")->Click();
    ASSERT_EQ(camera->dialogs.size(), 1u);
    EXPECT_EQ(camera->dialogs[0].first, kQZDialogVideoAdjustment);
    EXPECT_EQ(camera->dialogs[0].second, site) << "the camera's own site hosts the dialog";

    // The right withdrawn, the site disconnected, the site unknown: no item, and a stale click does nothing.
    IQZPopUpItemPtr stale = Entry("Camera Manager", "Set Video Adjustment");
    site->AllRights = false;
    // Some right is granted, just not the one the entry needs, so its absence is not merely that
    // of a site without rights.
    site->Granted = {kQZRightExportLive};
    pane->BuildPopup();
    EXPECT_FALSE(Entry("Camera Manager", "Set Video Adjustment")) << "right refused";
    // The old item is kept alive by the pointer taken before the rebuild, as a popup still open
    // would keep it. Its click has to check the right again, so the number of dialogs stays at
    // one.
    stale->Click();
    EXPECT_EQ(camera->dialogs.size(), 1u);
    // The right is given back first, which leaves the lost connection as the one reason for the
    // missing entry.
    site->Granted.insert(kQZVideoAdjustmentRight);
    site->Connected = false;
    pane->BuildPopup();
    EXPECT_FALSE(Entry("Camera Manager", "Set Video Adjustment")) << "site not connected";
    site->Connected = true;
    pane->BuildPopup();
    EXPECT_TRUE(Entry("Camera Manager", "Set Video Adjustment")) << "connected again";
    // Now the lookup of the camera's site finds nothing, and building the popup has to cope with
    // that and not merely with a refused right.
    services->sites.clear();
    pane->BuildPopup();
    EXPECT_FALSE(Entry("Camera Manager", "Set Video Adjustment")) << "no connection of the camera's site";
}

// ---------------------------------------------------------------------------------------------------------
// "Playback"

TEST_F(ControlsTest, ReloadIsOfferedWhileStoppedAndClosesTheWorkingWindowAlsoOnFailure) {
    display->mode = dmPlayback;
    TQZDisplayPanel* pane = PaneWithCamera();
    services->playbackState = 0;
    pane->BuildPopup();
    EXPECT_FALSE(Entry("Playback", "Reload Image in Original Size")->GetEnabled());
    // The display mode and the pane stay the same. The state alone changes, and the entry follows
    // it when the popup is built again.
    services->playbackState = 2;
    pane->BuildPopup();
    ASSERT_TRUE(Entry("Playback", "Reload Image in Original Size")->GetEnabled());
    // Called directly and not through the entry, so the window must already be closed when the
    // call returns.
    pane->PlaybackControl.ReloadImage();
    EXPECT_EQ(display->repaints, 1);
    EXPECT_EQ(services->refreshed, (std::vector<std::pair<TGUID, TGUID>>{{kSite, kCamera}}));
    // The window may not exist at all or may exist hidden. Both count as closed.
    EXPECT_FALSE(WorkingForm() && WorkingForm()->isVisible());
    services->failRefresh = true;
    // The exception has to reach the caller, and the window has to be closed on its way out.
    // Otherwise it would stay open over the display after a failed refresh.
    EXPECT_THROW(pane->PlaybackControl.ReloadImage(), Exception);
    EXPECT_FALSE(WorkingForm() && WorkingForm()->isVisible()) << "closed on failure too";
}

// ---------------------------------------------------------------------------------------------------------
// "Motion Info"

TEST_F(ControlsTest, MotionInfoListsTheCamerasDetectorsAsTheKindAndModeAllow) {
    TQZDisplayPanel* bare = PaneWithCamera(MakeCamera(kCamera, "Gate", false));
    bare->BuildPopup();
    // The submenu itself is missing, not merely empty.
    EXPECT_FALSE(Menu("Motion Info")) << "a camera without detectors";

    auto camera = CameraWithDetectors();
    TQZDisplayPanel* pane = PaneWithCamera(camera);
    pane->BuildPopup();
    // The entries keep the order in which the detectors were added, with the third one left out.
    EXPECT_EQ(Captions(Menu("Motion Info")),
              (std::vector<std::string>{"Motion", "Tracker", "Plates", "Quiet"}))
        << "a plate kind of another ID is skipped, the camera's own entry listed";
    EXPECT_TRUE(Entry("Motion Info", "Motion")->GetEnabled());
    EXPECT_FALSE(Entry("Motion Info", "Quiet")->GetEnabled()) << "inactive on a live display";
    // This is the manager's playback flag. The display's own mode stays live, and still the
    // inactive detector becomes selectable.
    services->playbackMode = true;
    pane->BuildPopup();
    EXPECT_TRUE(Entry("Motion Info", "Quiet")->GetEnabled()) << "inactive, the manager in playback";
    services->playbackMode = false;
    pane->CameraItem->State = cisCameraLost;
    pane->BuildPopup();
    EXPECT_FALSE(Entry("Motion Info", "Motion")->GetEnabled()) << "only over a live picture";
    // Restored before the next build, since the entries would otherwise stay disabled for the
    // clicks below.
    pane->CameraItem->State = cisImage;

    // Clicks switch detectors in this pane; the opening stores them in the camera.
    pane->BuildPopup();
    // Tracker is clicked before Motion, against the order of the menu, so that the stored list can
    // show which of the two orders it keeps.
    Entry("Motion Info", "Tracker")->Click();
    Entry("Motion Info", "Motion")->Click();
    Entry("Motion Info", "Quiet")->Click();
    EXPECT_TRUE(pane->DetectorsControl.IsEnabled(kTrackerID));
    EXPECT_TRUE(pane->DetectorsControl.IsEnabled(kMotionID));
    EXPECT_FALSE(pane->DetectorsControl.IsEnabled(kInactiveID)) << "an inactive detector stays off live";
    pane->BuildPopup();
    EXPECT_TRUE(Entry("Motion Info", "Tracker")->GetChecked());
    // Clicking the submenu's own item stands for opening it. This is the moment when the pane's
    // choice is written into the camera's "MotionInfos".
    Menu("Motion Info")->Click();
    IQZDataPtr stored = camera->GetContainer("MotionInfos");
    // The tree holds one child per detector switched on, named by its ID. The refused click on
    // "Quiet" leaves no third one.
    ASSERT_EQ(stored->GetCount(), 2);
    EXPECT_EQ(stored->GetName(0), GUIDToName(kTrackerID)) << "in switching order";
    EXPECT_EQ(stored->GetName(1), GUIDToName(kMotionID));
    Entry("Motion Info", "Tracker")->Click();
    EXPECT_FALSE(pane->DetectorsControl.IsEnabled(kTrackerID)) << "a second click switches off";
}

TEST_F(ControlsTest, LoadingDetectorsSwitchesAllOffThenTheListedOnesInOrder) {
    auto camera = CameraWithDetectors();
    TQZDisplayPanel* pane = PaneWithCamera(camera);
    pane->DetectorsControl.SetDetectorEnabled(kMotionID, true, nullptr, true);
    pane->DetectorsControl.SetDetectorEnabled(kTrackerID, true, nullptr, true);
    // Forgets the two switches made as preparation, so that the list below holds just what loading
    // does.
    camera->uses.clear();
    IQZDataPtr data = CreateQZData();
    data->SetNewQZData(GUIDToName(kQZOwnPlateRecognitionID));
    // Motion is already on and is listed again, in second place. This shows whether loading keeps
    // its old place or takes the stored one.
    data->SetNewQZData(GUIDToName(kMotionID));
    data->SetNewQZData("{00000000-0000-0000-0000-0000000000EE}"); // a detector the camera no longer has
    // Motion and then Tracker were switched on, so they go off in reverse, Tracker first. Then the
    // plate entry and Motion go on in the record's order, and the unknown ID causes no switch.
    pane->DetectorsControl.LoadFromQZData(data);
    std::vector<std::pair<TGUID, bool>> switches;
    for (const auto& use : camera->uses)
        switches.emplace_back(use.DetectorID, use.On);
    EXPECT_EQ(
        switches,
        (std::vector<std::pair<TGUID, bool>>{
            {kTrackerID, false}, {kMotionID, false}, {kQZOwnPlateRecognitionID, true}, {kMotionID, true}}));
    IQZDataPtr saved = pane->DetectorsControl.SaveToQZData();
    // Saving returns the two detectors in the order they were loaded. The unknown ID was not kept
    // and does not come back.
    ASSERT_EQ(saved->GetCount(), 2);
    EXPECT_EQ(saved->GetName(0), GUIDToName(kQZOwnPlateRecognitionID));
    EXPECT_EQ(saved->GetName(1), GUIDToName(kMotionID));
}

// ---------------------------------------------------------------------------------------------------------
// "VantriZoom™"

TEST_F(ControlsTest, TheZoomIsOfferedOnLiveDisplaysForCamerasThatSupportIt) {
    // The escape is the trademark sign. Submenus are found by their caption, so the string has to
    // match it character for character.
    const std::string menu = "VantriZoom\u2122";
    auto camera = MakeCamera();
    TQZDisplayPanel* pane = PaneWithCamera(camera);
    pane->BuildPopup();
    ASSERT_TRUE(Menu(menu));
    IQZPopUpItemPtr enable = Entry(menu, "Enable");
    ASSERT_TRUE(enable);
    EXPECT_TRUE(enable->GetEnabled());
    EXPECT_FALSE(enable->GetChecked());

    // Switched on: full resolution asked, the zoom's items listed, the subtree stored and read back.
    enable->Click();
    ASSERT_TRUE(pane->ZoomControl.IsRunning());
    // Switching on asks the display once for the camera's full resolution. Switching off has to
    // take that request back for the same camera, as checked further down.
    EXPECT_EQ(display->resolutions, (std::vector<std::pair<TGUID, bool>>{{kCamera, true}}));
    pane->BuildPopup();
    EXPECT_EQ(Captions(Menu(menu)), (std::vector<std::string>{"Enable", "Settings", "Source"}));
    EXPECT_TRUE(Entry(menu, "Enable")->GetChecked());
    // Saved while the zoom runs, so it carries "Enabled" and the settings. The same tree is loaded
    // again below to switch the zoom on.
    IQZDataPtr saved = pane->ZoomControl.SaveToQZData();
    EXPECT_TRUE(saved->GetBoolean("Enabled", false));
    EXPECT_TRUE(saved->Exists("Settings"));
    Entry(menu, "Enable")->Click();
    EXPECT_FALSE(pane->ZoomControl.IsRunning());
    EXPECT_EQ(display->resolutions.back(), (std::pair<TGUID, bool>{kCamera, false}));
    // The settings come from the running zoom, so a record saved while it is off has none.
    EXPECT_FALSE(pane->ZoomControl.SaveToQZData()->Exists("Settings"));
    pane->ZoomControl.LoadFromQZData(saved);
    EXPECT_TRUE(pane->ZoomControl.IsRunning()) << "loading \"Enabled\" switches it on";
    // Off again, so that the next part can show a call to SetEnabled() being refused.
    pane->ZoomControl.SetEnabled(false, nullptr);

    // The card cannot carry it: disabled, with the reason in the caption.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfVantriZoom);
    pane->BuildPopup();
    ASSERT_EQ(Captions(Menu(menu)).size(), 1u);
    EXPECT_EQ(Menu(menu)->Child(0)->GetCaption(), "Enable (The maximal texture resolution is too low.)");
    EXPECT_FALSE(Menu(menu)->Child(0)->GetEnabled());
    // The refusal sits in SetEnabled() as well as in the menu, so a call that does not come from a
    // click is refused too.
    pane->ZoomControl.SetEnabled(true, nullptr);
    EXPECT_FALSE(pane->ZoomControl.IsRunning()) << "not available: not switched on";
    DirectXFunctions = AllDirectXFunctions;
    pane->BuildPopup();
    // The entry now carries the long caption with the reason. A search for the plain "Enable"
    // would miss it and add a second entry, and the list would show two.
    EXPECT_EQ(Captions(Menu(menu)), (std::vector<std::string>{"Enable"}))
        << "found again by its long caption";

    // A camera without feature 1: no submenu; the next camera that has it gets "Enable" back.
    camera->features.clear();
    pane->BuildPopup();
    // The submenu was there from the build before. Building for a camera without the feature has
    // to remove it, not just leave it unfilled.
    EXPECT_FALSE(Menu(menu));
    camera->features.insert(kQZCameraFeatureAutoZoom);
    pane->BuildPopup();
    EXPECT_TRUE(Entry(menu, "Enable"));

    // Never on a playback display.
    display->mode = dmPlayback;
    TQZDisplayPanel* playback = PaneWithCamera();
    playback->BuildPopup();
    // The popup is shared by the panes and still held the submenu built for the live pane, so the
    // playback pane must take it out.
    EXPECT_FALSE(Menu(menu));
    EXPECT_FALSE(playback->ZoomControl.Item);
}

// ---------------------------------------------------------------------------------------------------------
// The map view

// A node that knows its ID and finds its children; the rest of the node interface does nothing.
class FakeNode : public IQZMapNode {
  public:
    explicit FakeNode(TGUID id) : id(id) {}
    TGUID GetID() override { return id; }
    // Looks at the direct children alone, neither at the node itself nor deeper. That is enough
    // here, as the test hangs its node directly below the root.
    IQZMapNodePtr FindNode(const TGUID& nodeID) override {
        for (auto& child : children)
            if (child->GetID() == nodeID) return child;
        return nullptr;
    }
    // A fixed number: the nodes live as long as the shared pointers to them, whatever this
    // returns.
    long GetRefCount() const override { return 1; }
    const void* GetObject() const override { return this; }
    TQZMapNodeType GetNodeType() const override { return mntSite; }
    int32_t GetChildCount() const override { return int32_t(children.size()); }
    void CountCameras(int32_t&, int32_t&) override {}
    void DeliverDetectorData(const TGUID&, const IQZDataPtr&) override {}
    TGUID GetMeshID() const override { return GUID_NULL; }
    void SetMeshID(const TGUID&) override {}
    D3DXVECTOR3 GetScaling() const override { return {1, 1, 1}; }
    D3DXVECTOR3 GetPosition() const override { return {0, 0, 0}; }
    D3DXVECTOR3 GetRotation() const override { return {0, 0, 0}; }
    D3DXVECTOR3 GetRenderPosition() const override { return {0, 0, 0}; }
    void SetScaling(const D3DXVECTOR3&) override {}
    void SetPosition(const D3DXVECTOR3&) override {}
    void SetRotation(const D3DXVECTOR3&) override {}
    std::string GetDisplayName() const override { return {}; }
    void SetDisplayName(std::string_view) override {}
    std::vector<TGUID> GetImageIDs() const override { return {}; }
    int32_t GetImageCount() const override { return 0; }
    TGUID GetCurrentImageID() const override { return GUID_NULL; }
    void SetImages(const TQZMapImageDataArray&) override {}
    // The assignment marks the calibration as invalid and its value, false, is returned as well,
    // so both ways of asking give the same answer.
    bool GetImageCalibration(const TGUID&, TQZMapImageInfo& c) const override { return c.Valid = false; }
    bool GetCurrentImageCalibration(TQZMapImageInfo& c) const override { return c.Valid = false; }
    void SelectNextImage() override {}
    void SelectFirstImage() override {}
    void UpdateFromParentCalibration() override {}
    void UpgradeMeterPositions(const TGUID&) override {}
    void Configure(std::function<void()>) override {}
    void RemoveListener(int64_t) override {}
    void SaveNodeData(IQZDataPtr&) const override {}
    void LoadNodeData(const IQZDataPtr&) override {}
    void SaveToQZData(IQZDataPtr&) const override {}
    void LoadFromQZData(const IQZDataPtr&) override {}

    TGUID id;
    // Owns the children. No node here points back to its parent, so the tree holds no cycle of
    // shared pointers.
    std::vector<IQZMapNodePtr> children;

  protected:
    IQZMapPtr DoGetMap() const override { return nullptr; }
    IQZMapNodePtr DoGetParent() const override { return nullptr; }
    void DoSetParent(const IQZMapNodePtr&) override {}
    void DoSetMap(const IQZMapPtr&) override {}
    // A bad index throws std::out_of_range. A negative one does too, since the cast turns it into
    // a very large number.
    IQZMapNodePtr DoGetChild(int32_t index) const override { return children.at(size_t(index)); }
    IQZMapNodePtr DoFindCameraNode(const TGUID&) override { return nullptr; }
    void DoAddChild(const IQZMapNodePtr& child, bool) override { children.push_back(child); }
    void DoRemoveChild(const IQZMapNodePtr&, bool) override {}
    int64_t DoAddListener(IQZMapNodeListener) override { return 0; }
};

class FakeMap : public IQZMap {
  public:
    TGUID GetID() override { return id; }
    IQZMapNodePtr GetRootNode() override { return root; }
    TGUID id{0x3A9, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
    // The root's ID differs from that of the node the test stores, so showing the root in place of
    // the stored node would be noticed.
    std::shared_ptr<FakeNode> root = std::make_shared<FakeNode>(TGUID{0x400, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}});
};

// Remembers what the pane asks it to show and gives it back on request. It also counts the paints
// and keeps the callback with which a view closes itself.
class FakeRenderer : public IQZMapRenderer {
  public:
    void ShowNode(const IQZMapPtr& m, const IQZMapNodePtr& n) override {
        map = m;
        node = n;
    }
    void SetRect(const TQZFloatRect&) override {}
    void Render() override { ++renders; }
    // While reportNothing is set, the map and the node stay stored but are not reported, so one
    // view can play both cases.
    IQZMapPtr GetCurrentMap() override { return reportNothing ? nullptr : map; }
    IQZMapNodePtr GetCurrentNode() override { return reportNothing ? nullptr : node; }
    IQZMapPtr map;
    IQZMapNodePtr node;
    int renders = 0;
    bool reportNothing = false;
    std::function<void()> close;
};

TEST_F(ControlsTest, APaneShowsAMapAndStoresItsNodeOnlyWhenTheViewReportsBoth) {
    auto map = std::make_shared<FakeMap>();
    auto node = std::make_shared<FakeNode>(TGUID{0x401, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}});
    map->root->children.push_back(node);
    // Filled by the factory below when the pane creates its view, so it is null until the first
    // map has been loaded.
    std::shared_ptr<FakeRenderer> renderer;
    int released = 0;
    // Three services: find a map by its ID, create a view, release a view. The finder returns null
    // for an unknown ID, which the pane has to accept without changing.
    SetPaneMapServices(
        {[&](const TGUID& id) -> IQZMapPtr { return id == map->id ? map : nullptr; },
         [&](TQZScreenPanel*, TQZDirectX*, const TQZFloatRect&, std::function<void()> onClose) {
             renderer = std::make_shared<FakeRenderer>();
             renderer->close = std::move(onClose);
             return renderer;
         },
         [&](const IQZMapRendererPtr&) { ++released; }});
    TQZDisplayPanel* pane = AddPane(0, 0, 1, 1);
    EXPECT_FALSE(pane->SaveToQZData()->Exists("Map")) << "no map, no \"Map\"";

    IQZDataPtr record = CreateQZData();
    IQZDataPtr stored = record->SetNewQZData("Map");
    stored->SetGUID("MapID", TGUID{0x999, 0, 0, {}});
    stored->SetGUID("NodeID", node->id);
    pane->LoadFromQZData(record);
    EXPECT_FALSE(pane->IsMap()) << "an unknown map leaves the pane as it is";
    // Changes the subtree inside the same record, so the second load differs from the first in the
    // map's ID alone.
    stored->SetGUID("MapID", map->id);
    pane->LoadFromQZData(record);
    ASSERT_TRUE(pane->IsMap());
    EXPECT_FALSE(pane->Empty);
    // The pane found the node below the root by its stored ID and handed that very object to the
    // view.
    EXPECT_EQ(renderer->node, node);
    IQZDataPtr saved = pane->SaveToQZData()->GetQZData("Map");
    EXPECT_EQ(saved->GetGUIDOrNull("MapID"), map->id);
    EXPECT_EQ(saved->GetGUIDOrNull("NodeID"), node->id);
    // The pane still shows a map, so "Map" is written, but with neither ID in it. A pane without a
    // map writes no "Map" at all, as checked at the start.
    renderer->reportNothing = true;
    EXPECT_EQ(pane->SaveToQZData()->GetQZData("Map")->GetCount(), 0) << "an empty \"Map\" tree";
    pane->Paint(true);
    EXPECT_EQ(renderer->renders, 1);

    renderer->close(); // the view's "Close Map"
    EXPECT_FALSE(pane->IsMap());
    EXPECT_TRUE(pane->Empty);
    // Closing releases the view exactly once.
    EXPECT_EQ(released, 1);
    // The three services refer to local variables of this test, so they are removed before those
    // go out of scope.
    SetPaneMapServices({});
}

// ---------------------------------------------------------------------------------------------------------
// What the controls draw

TEST_F(ControlsTest, StatusIconsSitAboveTwoFontLinesOnePixelApart) {
    TQZDisplayPanel* pane = PaneWithCamera();
    TQZDisplayCameraItem* item = pane->CameraItem;
    TQZTestPaneFrame options;
    // The picture is black, so a pixel of another colour belongs to something drawn over it.
    options.Color = 0xFF000000;
    options.Motion = options.ToStore = options.ReducedFps = true;
    item->NewImage(Frame(options), false);
    item->State = cisImage;
    // Each of the three frame flags must have set its mark on the item. Otherwise the icon count
    // below would say nothing about the drawing.
    ASSERT_TRUE(item->MotionMark && item->RecordingMark && item->ReducedFpsMark);
    const int h = pane->StatusFontHeight();
    // Two font lines and one extra pixel for each. With a pane bottom of 480 and a font height of
    // 15 this gives 480 - 30 - 2 = 448, so 24-pixel icons start at row 424.
    const int bottom = pane->Rect.Bottom - 2 * h - 2;
    // The mask drops the alpha byte, which is set even in a black pixel and would make each one
    // count as lit.
    auto lit = [](const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) != 0; };
    auto icons = [&](const QImage& image) {
        // The middle row of each 24-pixel slot: 1..24, 26..49, 51..74.
        int count = 0;
        // The slots start at 1, 26 and 51, each 24 pixels wide with one pixel between them. The
        // first lit pixel settles a slot, so a slot counts once however much of it is drawn.
        for (int slot = 0; slot < 3; ++slot)
            for (int x = 1 + slot * 25; x < 1 + slot * 25 + 24; ++x)
                if (lit(image, x, bottom - 12)) {
                    ++count;
                    break;
                }
        return count;
    };
    // Wipes the target first, so that nothing from an earlier drawing is counted as an icon.
    dx->Clear(0xFF000000);
    pane->Paint(false);
    QImage image = Picture("three-icons");
    EXPECT_EQ(icons(image), 3) << "a new pane shows all three";
    EXPECT_FALSE(AnyPixel(image, {0, bottom, 100, bottom + 5}, [](uint32_t rgb) { return rgb != 0; }))
        << "nothing below the icons' bottom";
    EXPECT_TRUE(AnyPixel(image, {0, bottom - 24, 100, bottom - 23}, [](uint32_t rgb) { return rgb != 0; }))
        << "the icons are 24 pixels high";
    EXPECT_EQ(pane->OSDControl.IconWidth, 24);

    // A record without "ShowReducedFPSStatus" hides the third.
    IQZDataPtr record = CreateQZData();
    // The record names the motion status alone. The missing "ShowReducedFPSStatus" reads as off
    // although a new pane shows that icon, and the recording icon stays, which leaves two.
    record->SetNewQZData("OSD")->SetBoolean("ShowMotionStatus", true);
    pane->LoadFromQZData(record);
    dx->Clear(0xFF000000);
    pane->Paint(false);
    EXPECT_EQ(icons(Picture("two-icons")), 2);

    // A Small pane: 16 pixels.
    pane->Small = true;
    pane->Paint(false);
    // Read after a paint, since the width is checked as the drawing left it.
    EXPECT_EQ(pane->OSDControl.IconWidth, 16);
}

TEST_F(ControlsTest, ExportingBlinksAtMostOncePerPaintAfterASecond) {
    TQZDisplayPanel* pane = PaneWithCamera();
    TQZTestPaneFrame options;
    options.Color = 0xFF000000;
    pane->CameraItem->NewImage(Frame(options), false);
    pane->CameraItem->State = cisImage;
    services->exporting = true;
    // Leaves out the two font lines at the bottom of the pane, so that coloured text there cannot
    // be taken for the caption.
    const TQZRect strip{0, 0, 400, pane->Rect.Bottom - 2 * pane->StatusFontHeight()};
    // Each call paints exactly once and may therefore toggle the caption. The calls below build on
    // one another and cannot be reordered or repeated freely.
    auto yellow = [&](const std::string& tag) {
        dx->Clear(0xFF000000);
        pane->Paint(false);
        return AnyPixel(Picture(tag), strip,
                        [](uint32_t rgb) { return qRed(rgb) > 0x80 && qBlue(rgb) < 0x40; });
    };
    g_tick = 100000;
    EXPECT_TRUE(yellow("first")) << "the first paint shows it";
    // The first paint was at 100000, so 1000 ms have passed. The caption toggles when more than
    // 1000 ms have passed, which the next single tick brings about.
    g_tick += 1000;
    EXPECT_TRUE(yellow("after-1000")) << "not yet after exactly 1000 ms";
    g_tick += 1;
    EXPECT_FALSE(yellow("after-1001")) << "hidden after more than 1000 ms";
    g_tick += 5000;
    EXPECT_TRUE(yellow("after-a-long-pause")) << "one toggle per paint, however long the pause";
    // Across the 32-bit tick's wrap-around.
    pane->ExportControl.LastBlinkTick = 0xFFFFFF00u;
    pane->ExportControl.BlinkOn = true;
    // In unsigned 32-bit arithmetic 0x100 - 0xFFFFFF00 is 0x200, or 512 ms, which is below the
    // limit. Comparing the two ticks directly would take the new one for the earlier.
    g_tick = 0x100;
    EXPECT_TRUE(yellow("wrap")) << "0x200 ms after the wrap: no toggle";
    // 0x2F0 - 0xFFFFFF00 is 0x3F0, or 1008 ms, just over the limit, so the caption is hidden.
    g_tick = 0x2F0;
    EXPECT_FALSE(yellow("wrap-toggle"));
}

TEST_F(ControlsTest, TheFrameRateIsDrawnOnlyWhenShownAndKnown) {
    TQZDisplayPanel* pane = PaneWithCamera();
    TQZTestPaneFrame options;
    options.Color = 0xFF000000;
    pane->CameraItem->NewImage(Frame(options), false);
    pane->CameraItem->State = cisImage;
    pane->PanelControl.ShowFPS = true;
    const TQZRect strip{0, 0, 200, pane->DefaultFontHeight()};
    auto drawn = [&](const std::string& tag) {
        dx->Clear(0xFF000000);
        // Draws the frame rate alone and not the whole pane, so a lit pixel in the strip can come
        // from nothing but its text.
        pane->PanelControl.DrawFrameRate(pane->Rect);
        return AnyPixel(Picture(tag), strip, [](uint32_t rgb) { return rgb != 0; });
    };
    // Above 150 frames a second the rate counts as unknown.
    for (int i = 0; i < 1000; ++i) {
        // A frame each 4 ms is 250 a second, above the limit of 150.
        g_tick += 4;
        pane->CameraItem->FPSCounter.Tick();
    }
    // A negative rate means unknown. It is checked first, so that the missing text below has this
    // reason and no other.
    ASSERT_LT(pane->CameraItem->GetFrameRate(), 0);
    EXPECT_FALSE(drawn("unknown"));
    for (int i = 0; i < 40; ++i) {
        // A frame each 100 ms is 10 a second. Forty of them are enough for the counter to leave
        // the fast ones behind, which the ASSERT below confirms.
        g_tick += 100;
        pane->CameraItem->FPSCounter.Tick();
    }
    ASSERT_GE(pane->CameraItem->GetFrameRate(), 0);
    EXPECT_TRUE(drawn("known"));
    // The rate is still known here, so the switch alone hides the text.
    pane->PanelControl.ShowFPS = false;
    EXPECT_FALSE(drawn("switched-off"));
}

// ---------------------------------------------------------------------------------------------------------
// The additional display's window

TEST(DisplayAdditionForm, ThePanelTakesTheLayoutsAspectCentredOrTheWholeMonitor) {
    // Neither value is caught by a test for zero or less: comparisons with NaN are false, and
    // infinity is positive. The function has to recognise them separately.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // For 16/9 on 1920 x 1200 the height is 1920 * 9 / 16 = 1080, and the remaining 120 rows are
    // split into 60 above and 60 below. For 4/3 on 1001 x 600 the width is 800, and half of the
    // remaining 201 columns becomes 100.
    struct Row {
        const char* name;
        int w, h;
        double aspect;
        bool fit;
        QRect expected;
    } rows[] = {
        {"16/9 on 1920 x 1200: letterboxed", 1920, 1200, 16.0 / 9, false, QRect(0, 60, 1920, 1080)},
        {"4/3 on 1920 x 1080: pillarboxed", 1920, 1080, 4.0 / 3, false, QRect(240, 0, 1440, 1080)},
        {"FitLayout: the whole monitor", 1920, 1200, 16.0 / 9, true, QRect(0, 0, 1920, 1200)},
        {"an odd remainder rounds toward zero", 1001, 600, 4.0 / 3, false, QRect(100, 0, 800, 600)},
        {"zero counts as 4/3", 1920, 1080, 0, false, QRect(240, 0, 1440, 1080)},
        {"negative counts as 4/3", 1920, 1080, -2, false, QRect(240, 0, 1440, 1080)},
        {"NaN counts as 4/3", 1920, 1080, nan, false, QRect(240, 0, 1440, 1080)},
        {"infinity counts as 4/3", 1920, 1080, inf, false, QRect(240, 0, 1440, 1080)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ComputeAdditionPanelRect(row.w, row.h, row.aspect, row.fit), row.expected) << row.name;
}

TEST(DisplayAdditionForm, TheWindowAlwaysCoversItsMonitor) {
    REQUIRE_GL_APP();
    // Two virtual monitors side by side on the one X screen.
    const TQZMonitorsSource monitors = [] {
        // The monitors are made up, so the expected sizes do not depend on the screen the test
        // runs on. The second one starts at x = 640, where the first one ends.
        return std::vector<TQZMonitor>{{QRect(0, 0, 640, 480), "left"}, {QRect(640, 0, 960, 600), "right"}};
    };
    auto services = std::make_shared<FakeServices>();
    // Set before the form is built, because the layout's fit option is read from these services.
    SetPaneServices(services);
    // The index counts from 0, so 1 picks the monitor of 960 x 600.
    TQZDisplayAdditionForm form(nullptr, 1, monitors);
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    form.ScreenPanel->SetAspectRatio(16.0f / 9);
    // The X server answers a move and a resize later; on a loaded machine one round of events may not
    // bring the answer, so events are processed until the window and its panel have settled.
    const auto settle = [&](const QRect& panel) {
        // The waiting checks nothing by itself. The EXPECT lines after each settle() decide
        // whether the size is right.
        qztest::WaitServing(
            [&] { return form.size() == QSize(960, 600) && form.ScreenPanel->geometry() == panel; });
    };
    form.show();
    // The position is right and the size is wrong on purpose, and the form has to restore it to
    // 960 x 600. For 16/9 the panel is then 960 * 9 / 16 = 540 high, with 30 rows above and below.
    form.setGeometry(640, 0, 100, 100);
    QApplication::processEvents();
    settle(QRect(0, 30, 960, 540));
    EXPECT_EQ(form.size(), QSize(960, 600)) << "forced to the monitor's size";
    EXPECT_EQ(form.ScreenPanel->geometry(), QRect(0, 30, 960, 540));
    form.resize(300, 200);
    QApplication::processEvents();
    settle(QRect(0, 30, 960, 540));
    EXPECT_EQ(form.size(), QSize(960, 600)) << "a later resize too";
    form.ScreenPanel->SetAspectRatio(2.0f); // a new layout
    // Only the panel inside the window moves now, so one round of events is enough and no answer
    // from the X server is awaited.
    QApplication::processEvents();
    // At an aspect of 2 the height is 960 / 2 = 480, and the remaining 120 rows are split into 60
    // and 60.
    EXPECT_EQ(form.ScreenPanel->geometry(), QRect(0, 60, 960, 480)) << "placed again for the new aspect";
    services->fitLayout = true;
    // Changing the option in the services tells the form nothing, so the panel has to be placed by
    // an explicit call.
    form.PlaceScreenPanel();
    EXPECT_EQ(form.ScreenPanel->geometry(), QRect(0, 0, 960, 600));
    SaveTestPicture(form.grab().toImage(), "window");
    int32_t w = 1, h = 1;
    // The size is passed by reference. The form accepts the resize but replaces the requested 1 x
    // 1 with its monitor's size.
    EXPECT_TRUE(form.FormCanResize(w, h));
    EXPECT_EQ(QSize(w, h), QSize(960, 600));
    // The services are global and would otherwise stay set for later tests. The form is a local
    // variable and is destroyed after this line, so its destructor runs without them.
    SetPaneServices(nullptr);
}

} // namespace

} // namespace QZPaneControls_test
