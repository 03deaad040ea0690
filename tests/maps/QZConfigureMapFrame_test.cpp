// The map editor page against the test site's "MapManager" (offscreen; the map view is a recording double
// made through the page's view factory, the add dialogs are the real location, building and level forms or
// test doubles): the actions by the parent rules and the user's rights, the forms' refusals, the nodes placed
// at the picked point and recorded by the server ("AddNode"), a building's first level and a new level with
// the pictures of their dialogs stored ("SetItemToStore"), a location's picture list, Cancel, and the master
// session's loss and return. The page and the forms are also written as PNGs.
#include "maps/ui/QZConfigureMapControlCenterItem.h"
#include "maps/QZMapsModule.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/shell/PageModules.h"

#include <optional>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <deque>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/store/QZMapImage.h"
#include "video/QZFastZoom.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"
#include "shell/window/QZNullControlCenter.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "tests/support/QZTestInstalls.h"

namespace QZConfigureMapFrame_test {
namespace {

// The page's view: shows the map (opening its sessions as the map view does), keeps a current node the test
// chooses and the position selection it was asked for.
class FakeMapView : public IQZConfigureMapView {
  public:
    // There is no device behind this view. The page therefore passes a null host to the dialogs,
    // and the real forms cannot make renderers for their pictures.
    IQZMapNodeRendererHostPtr GetHost() override { return nullptr; }
    // The old map's sessions are closed before the new map is taken, so at most one map has
    // sessions opened by this view. The root becomes the current node. A null map only closes and
    // clears, which Release uses.
    void SetMap(const TQZMapPtr& map) override {
        if (Map) Map->CloseSessions();
        Map = map;
        Current = map ? map->GetRoot() : nullptr;
        if (Map) {
            // The clock has to be in place before the sessions open, because opening them can
            // start the session thread, and its first pause must already wait on the test's clock.
            if (Clock) Map->SetWaitClock(Clock);
            Map->OpenSessions();
        }
    }
    void SetEditing(bool editing) override { Editing = editing; }
    TQZMapNodePtr GetCurrentNode() override { return Current; }
    // Only records the request. Nothing happens until the test calls Pick, which lets a test
    // change rights or the current node in between, while the place is still open.
    void StartPositionSelection(const TGUID& modelID,
                                std::function<void(const D3DXVECTOR3&)> picked) override {
        SelectionModel = modelID;
        Picked = std::move(picked);
    }
    void Redraw() override { ++Redraws; }
    void SetViewRect(const QRect&) override {}
    // Closes the map's sessions through SetMap and leaves a mark. The fixture keeps its own
    // pointer to the view, so the mark can still be read after the page has let the view go.
    void Release() override {
        SetMap(nullptr);
        Released = true;
    }
    // The operator picks a point (the selection ends).
    void Pick(const D3DXVECTOR3& point) {
        // The callback is moved out and the member cleared before the call. The selection is thus
        // over while the callback runs, and a new selection started from inside it would not be
        // wiped afterwards. The explicit null is needed because a moved-from std::function has no
        // defined content.
        auto picked = std::move(Picked);
        Picked = nullptr;
        ASSERT_TRUE(picked) << "no position selection was started";
        picked(point);
    }

    TQZMapPtr Map;
    TQZMapNodePtr Current;
    bool Editing = false, Released = false;
    int Redraws = 0;
    TGUID SelectionModel{};
    std::function<void(const D3DXVECTOR3&)> Picked;
    TQZManualClockPtr Clock;
};

// A picture the dialogs hand back: a map image without a device.
class FakeImageRenderer : public IQZMapImageRenderer {
  public:
    explicit FakeImageRenderer(IQZMapImagePtr image) : Image(std::move(image)) {}
    TQZDirectX* GetDirectX() const override { return nullptr; }
    IQZMapStoreItemPtr GetItem() const override { return Image; }
    IQZMapImagePtr GetImage() const override { return Image; }
    // Reports bounds that are not valid, so a caller has to check the flag before it uses the zero
    // rectangle.
    void GetBounds(TQZFloatRect& rect, bool& valid) const override {
        rect = {};
        valid = false;
    }
    // No tile has a texture without a device, and -1 is returned for each of them. The render
    // methods below report success without drawing.
    int GetTileTexture(int32_t, int32_t) override { return -1; }
    void ReleaseTextures() override {}
    HRESULT Render(const D3DXVECTOR3&, double, bool, double, const D3DXVECTOR3*, const std::string&,
                   const IQZMapQuadFrustumPtr&, uint32_t) override {
        return qzgl::D3D_OK;
    }
    HRESULT RenderScaled(const D3DXVECTOR3&, const D3DXVECTOR2&, bool, double, const D3DXVECTOR3*,
                         const std::string&, const IQZMapQuadFrustumPtr&, uint32_t) override {
        return qzgl::D3D_OK;
    }
    IQZMapImagePtr Image;
};

// Offscreen there is no device, so the real forms hand back no renderers for the pictures the operator
// added (see RecordShownPictures); each one gets a device-less renderer over that picture, as the form would
// on a device.
void GiveRenderers(TQZMapImageRendererArray& renderers, const std::vector<IQZMapImagePtr>& pictures) {
    // The two lists are paired by index, so their lengths must agree. The ASSERT leaves only this
    // helper, and the test that called it goes on with a recorded failure.
    ASSERT_EQ(renderers.size(), pictures.size());
    // Only the empty entries are filled; a renderer that the form did hand back is kept.
    for (size_t i = 0; i < renderers.size(); ++i)
        if (!renderers[i]) renderers[i] = std::make_shared<FakeImageRenderer>(pictures[i]);
}

// A calibrated floor plan of 200 x 100 pixels.
IQZMapImageRendererPtr CalibratedPicture() {
    IQZDataPtr data = TestMapPlanImage(200, 100, "ground.png");
    TQZMapImageInfo info = CreateMapImageInfo({10, 0, 10}, {110, 0, 10}, {0, 0, 0}, 20.0, {0, 0, 0}, false,
                                              {1, 1, 1}, {0, 0, 0});
    // The calibration is written into a record of its own and attached as "ImageData" before the
    // image is created from the data. Attached later, it would be missing when the image is built.
    IQZDataPtr imageData;
    WriteMapImageInfo(info, imageData);
    data->SetQZData("ImageData", imageData);
    return std::make_shared<FakeImageRenderer>(CreateMapImage(data));
}

// Fixture for the page with a fake view. Tests call Start themselves, since the user and the
// presence of a map differ between them, then Enter to activate the page. SetCurrent moves the
// current node and Enabled reads the actions back. Actions that need a place then wait for
// m_view->Pick.
class ConfigureMapPageTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    std::optional<TQZScopedConfigureMapViewFactory> m_scopedConfigureMapViewFactory;
    // These registrations are shared by the whole suite and run once. The map node types are
    // installed per test in Start instead, and undone in TearDown.
    static void SetUpTestSuite() {
        ConvertKeys();
        RegisterSiteComponents();
    }
    // The test site with its map; asOperator: the server answers for "operator" (map view right only).
    void Start(bool asOperator = false, bool withMap = true) {
        m_installs.Add(InstallMapNodeFloor());
        m_installs.Add(InstallMapNodeCamera());
        m_installs.Add(InstallMapNodeDetector());
        m_storeFolder = ::testing::TempDir() + "QZConfigureMapFrame_test." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(m_storeFolder);
        m_site = std::make_unique<TQZTestSite>();
        // The user is chosen before the site starts and the client connects, so the rights the
        // client receives are the operator's from the beginning.
        if (asOperator) m_site->Security().SetActingUser(kQZTestServerOperatorUserID);
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        if (withMap) AddTestSiteMap(*m_maps, m_site->SiteID());
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_primary = ConnectPrimaryTestSite(*m_connections, m_site->Addresses(), false);
        ASSERT_NE(m_primary, nullptr);
        ASSERT_NE(InitClientMapManager(m_primary, m_storeFolder), nullptr);
        // The factory has to be in place before the page is entered. It keeps the view and the
        // page's change callback for the test. If the page asks for no view, m_view stays null,
        // which the test without a map relies on.
        m_scopedConfigureMapViewFactory.emplace(
            [this](TQZScreenPanel*, const IQZSiteConnectionPtr&, std::function<void()> changed) {
                m_view = std::make_shared<FakeMapView>();
                // The view gets the fixture's clock before the page gives it a map, since SetMap
                // hands the clock on when it opens the sessions.
                m_view->Clock = m_clock;
                m_nodeChanged = std::move(changed);
                return m_view;
            });
        m_item = std::make_shared<TQZConfigureMapControlCenterItem>();
        // A plain pointer into the item, valid only until m_item is reset.
        m_frame = m_item->Frame;
        ASSERT_NE(m_frame, nullptr);
        m_host.resize(640, 400);
        m_host.setLayout(new QVBoxLayout());
    }
    void TearDown() override {
        // A test may end with the page still active. It is left while the connection and the
        // client map manager exist, because releasing the view closes the map's sessions. After
        // that the client side goes before the site it talks to.
        if (m_item && !m_item->ActiveTreePath().empty()) m_item->Deactivate();
        m_item.reset();
        m_installs.Undo();
        DoneClientMapManager();
        m_primary.reset();
        m_connectionsOwner.reset();
        m_connections.reset();
        m_maps.reset();
        m_site.reset();
        m_client.reset();
        std::filesystem::remove_all(m_storeFolder);
    }
    void Enter() {
        m_item->Activate(m_primary, "ConfigureMap", &m_host);
        m_host.show();
    }
    TQZMapNodePtr Node(int32_t n) {
        // Looks the node up again on each call, so the result follows the map the page has now. It
        // is null before the page is entered, after it is left and on a site without a map.
        return m_frame->GetMap() ? m_frame->GetMap()->GetRoot()->FindMapNode(TestSiteMapNodeID(n)) : nullptr;
    }
    void SetCurrent(const TQZMapNodePtr& node) {
        ASSERT_TRUE(m_view);
        // Changes the node first and then calls the page's callback, as the page reads the current
        // node from the view when it is told of a change. A null node stands for no selection.
        m_view->Current = node;
        if (m_nodeChanged) m_nodeChanged();
    }
    // Enabled actions as "SBLDC" letters (location, building, level, detector, camera), "-" for off.
    std::string Enabled() {
        // Builds one character per action in a fixed order, so that a single comparison covers all
        // five. With a location current, building and camera are on and the result is "-B--C".
        std::string s;
        s += m_frame->AddSiteAction->isEnabled() ? 'S' : '-';
        s += m_frame->AddBuildingAction->isEnabled() ? 'B' : '-';
        s += m_frame->AddLevelAction->isEnabled() ? 'L' : '-';
        s += m_frame->AddDetectorAction->isEnabled() ? 'D' : '-';
        s += m_frame->AddCameraAction->isEnabled() ? 'C' : '-';
        return s;
    }
    size_t Requests(const std::string& command) { return m_maps->Requests(command).size(); }
    // Serves the page's messages until the condition holds (the hang guard's bound).
    bool ServeUntil(const std::function<bool()>& condition, int timeoutMs = qztest::kHangGuardMs) {
        return qztest::WaitServing(condition, timeoutMs);
    }

    // The building and level dialogs are the real forms; the pictures they show on OK are kept so that the
    // page gets renderers for them (GiveRenderers).
    void UseRealFormsWithPictures() {
        // Runs the real form and fills in the missing renderers only after OK. The script that
        // drives the form must call RecordShownPictures before it clicks OK, or the list here has
        // the wrong length. After Cancel the images are left alone.
        m_frame->Dialogs.AddBuilding = [this](const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map,
                                              TQZMapNodePtr& node, std::string& floorName,
                                              TQZMapImageRendererArray& images) {
            const bool ok = ExecuteAddMapBuilding(view, map, node, floorName, images);
            if (ok) GiveRenderers(images, m_shownPictures);
            return ok;
        };
        m_frame->Dialogs.AddLevel = [this](const IQZMapNodeRendererHostPtr& view, const TQZMapPtr& map,
                                           int32_t floorNum, TQZMapImageRendererArray& images,
                                           TQZMapNodePtr& node) {
            const bool ok = ExecuteAddMapLevel(view, map, floorNum, images, node);
            if (ok) GiveRenderers(images, m_shownPictures);
            return ok;
        };
    }
    // A picture file of w x h pixels in the test's store folder.
    std::string PictureFile(const std::string& name, int w = 160, int h = 90) {
        std::filesystem::create_directories(m_storeFolder);
        QImage picture(w, h, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const std::string file = m_storeFolder + name;
        // EXPECT is used because the function returns a value, and ASSERT works only in functions
        // that return nothing.
        EXPECT_TRUE(picture.save(QString::fromStdString(file), "JPG"));
        return file;
    }
    // The operator adds the files as pictures in the form's frame.
    static void AddPictures(TQZAddMapNodeBaseFrame& frame, const std::vector<std::string>& files) {
        // The queue is shared with the callback because the frame keeps the callback after this
        // function has returned. Each call takes the next file from the front, so it must not be
        // called more often than there are files.
        auto next = std::make_shared<std::deque<std::string>>(files.begin(), files.end());
        frame.SetOpenFileProc([next] {
            std::string file = next->front();
            next->pop_front();
            return file;
        });
        // One click for each file, which uses up the queue exactly: two files give two clicks and
        // leave it empty.
        for (size_t i = 0; i < files.size(); ++i)
            frame.AddImageButtonClick();
    }
    // Before OK: the pictures the form shows.
    void RecordShownPictures(const TQZAddMapNodeBaseFrame& frame) { m_shownPictures = frame.GetImageList(); }
    // A dialog still open after the script is closed, so that a refused OK fails the test instead of hanging.
    static void CloseIfOpen(QDialog* form) {
        // Nothing to do in the normal case, where OK has closed the form.
        if (!form->isVisible()) return;
        ADD_FAILURE() << "the dialog stayed open";
        form->reject();
    }

    // No message box waits for a person; the page's and the forms' boxes are recorded.
    MessageBoxScript m_boxes;
    std::vector<IQZMapImagePtr> m_shownPictures;
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    IQZSiteConnectionPtr m_primary;
    std::string m_storeFolder;
    // Time stands still on this clock until a test advances it, so the session thread's retry
    // pause ends when the test says so and not after a real wait.
    TQZManualClockPtr m_clock = std::make_shared<TQZManualClock>();
    std::shared_ptr<FakeMapView> m_view;
    std::function<void()> m_nodeChanged;
    TQZConfigureMapControlCenterItemPtr m_item;
    TQZConfigureMapFrame* m_frame = nullptr;
    QWidget m_host;
};

TEST_F(ConfigureMapPageTest, TheFormShowsFourButtonsAndTheImageList) {
    Start();
    EXPECT_EQ(m_item->GetImageList(), m_frame->CCIImageList);
    EXPECT_EQ(m_frame->CCIImageList->Count(), 1);
    Enter();
    for (QToolButton* shown : {m_frame->AddSiteButton, m_frame->AddBuildingButton, m_frame->AddLevelButton,
                               m_frame->AddCameraButton})
        EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
    // These widgets exist on the form but are not offered to the operator, so a layout change that
    // makes one of them visible fails here.
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{m_frame->AddDetectorButton, m_frame->AddPartitionButton,
                                         m_frame->Separator3, m_frame->Separator5})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    EXPECT_EQ(m_frame->AddSiteButton->text(), "Add Location");
    EXPECT_EQ(m_frame->AddCameraButton->text(), "Add Camera");
    EXPECT_FALSE(m_frame->AddPartitionAction->isEnabled());
    EXPECT_FALSE(m_frame->DisconnectLabel->isVisible());
    EXPECT_EQ(m_frame->DisconnectLabel->text(), "Map session disconnected from master. Edit disabled.");
}

TEST_F(ConfigureMapPageTest, ActionsFollowTheParentRules) {
    Start();
    Enter();
    ASSERT_TRUE(m_view);
    EXPECT_TRUE(m_view->Editing);
    EXPECT_EQ(m_frame->GetMap(), ClientMapManager()->GetMap(0));
    struct Case {
        int32_t node; // -1: no current node
        const char* enabled;
    };
    // 0 root, 1 location, 2 building, 3 level, 5 camera, 8 radar.
    for (const Case& c : {Case{0, "S----"}, Case{1, "-B--C"}, Case{2, "--L--"}, Case{3, "----C"},
                          Case{5, "-----"}, Case{8, "-----"}, Case{-1, "-----"}}) {
        SetCurrent(c.node < 0 ? nullptr : Node(c.node));
        EXPECT_EQ(Enabled(), c.enabled) << "node " << c.node;
    }
    SetCurrent(Node(3));
    SaveWidgetPng(m_frame, "configure_map_level_current");
    // Leaving the page releases the view and the map.
    m_item->Deactivate();
    // m_view is the fixture's own pointer, so the fake can still be asked after the page has
    // dropped its reference. With no map the actions must be off as well.
    EXPECT_TRUE(m_view->Released);
    EXPECT_EQ(m_frame->GetMap(), nullptr);
    EXPECT_EQ(Enabled(), "-----");
}

TEST_F(ConfigureMapPageTest, WithoutTheChangeRightOrAMapNothingEdits) {
    Start(/*asOperator=*/true);
    ASSERT_TRUE(m_primary->HasRight("AllAccess/Map/View"));
    ASSERT_FALSE(m_primary->HasRight("AllAccess/Map/Change"));
    bool asked = false;
    TQZConfigureMapDialogs dialogs = ConfigureMapDialogs();
    // The assignment inside the return records the call and also answers OK. If the page did open
    // the dialog, the flag would show it.
    dialogs.AddSite = [&](const IQZMapNodeRendererHostPtr&, const TQZMapPtr&, TQZMapNodePtr&,
                          TQZMapImageRendererArray&) { return asked = true; };
    m_frame->Dialogs = dialogs;
    Enter();
    ASSERT_TRUE(m_view);
    EXPECT_FALSE(m_view->Editing);
    EXPECT_FALSE(m_frame->GetEditAllowed());
    // Each of these nodes enables at least one action for a user who may change the map, as the
    // parent rules test shows, so "-----" here comes from the missing right alone.
    for (int32_t n : {0, 1, 2, 3}) {
        SetCurrent(Node(n));
        EXPECT_EQ(Enabled(), "-----") << "node " << n;
    }
    // A stale trigger is refused too.
    SetCurrent(Node(0));
    // Calls the handler directly and so bypasses the disabled action. The page has to check the
    // right itself, before it opens the dialog.
    m_frame->AddSiteActionExecute();
    EXPECT_FALSE(asked);
    EXPECT_EQ(Requests("AddNode"), 0u);
}

TEST_F(ConfigureMapPageTest, TheRightIsCheckedAgainBeforeTheNodeIsSent) {
    Start();
    m_frame->Dialogs.AddSite = [](const IQZMapNodeRendererHostPtr&, const TQZMapPtr& map, TQZMapNodePtr& node,
                                  TQZMapImageRendererArray&) {
        node = CreateMapNodeSite(map, {0, 0, 0}, GUID_NULL, "Annex");
        return true;
    };
    Enter();
    SetCurrent(Node(0));
    ASSERT_EQ(Enabled(), "S----");
    m_maps->ClearRequests();
    // The dialog answers OK at once, and the page now waits for the place with the new location
    // pending. The right was present up to this point.
    m_frame->AddSiteActionExecute();
    // While the place is picked the user loses the change right.
    m_site->Security().SetActingUser(kQZTestServerOperatorUserID);
    // The server answers for the new user from the line above on, and loading the role again
    // brings the client's rights up to date. The ASSERT that follows makes sure the loss is known
    // before the pick.
    GetSiteComponentAs<TQZClientSecurityManager>(m_primary, "SecurityManager")->LoadOwnUserRole();
    ASSERT_FALSE(m_primary->HasRight("AllAccess/Map/Change"));
    const int32_t before = Node(0)->GetChildCount();
    // The pick itself still arrives. The page must then drop the pending node: no child in the
    // client's map, no request to the server and nothing left waiting.
    m_view->Pick({5, 0, 5});
    EXPECT_EQ(Node(0)->GetChildCount(), before);
    EXPECT_EQ(Requests("AddNode"), 0u);
    EXPECT_FALSE(m_frame->HasPendingNode());
    EXPECT_EQ(Enabled(), "-----");
}

TEST_F(ConfigureMapPageTest, WithoutAMapThereIsNoViewAndNoAction) {
    Start(false, /*withMap=*/false);
    Enter();
    // The factory was not called at all, so the page does not create a view that has nothing to
    // show.
    EXPECT_EQ(m_view, nullptr);
    EXPECT_EQ(m_frame->GetMap(), nullptr);
    EXPECT_EQ(Enabled(), "-----");
    // The screen panel, a window of its own that only a view draws, is not shown: shown without a view it
    // kept what the page shown before had drawn there.
    EXPECT_FALSE(m_frame->MapScreenPanel->isVisible());
    EXPECT_TRUE(m_frame->isVisible());
}

TEST_F(ConfigureMapPageTest, ABuildingGetsItsFirstLevelAtItsOriginWithTheDialogsPictures) {
    Start();
    // Kept outside the dialog, because its calibration is compared at the end with the one the
    // level carries.
    IQZMapImageRendererPtr picture = CalibratedPicture();
    TQZConfigureMapDialogs dialogs = ConfigureMapDialogs();
    dialogs.AddBuilding = [&](const IQZMapNodeRendererHostPtr&, const TQZMapPtr& map, TQZMapNodePtr& node,
                              std::string& floorName, TQZMapImageRendererArray& images) {
        // Made at the origin; the picked point replaces this position, as the check for 12, 0, -7
        // shows. The model given here is also what the view previews during the pick.
        node = CreateMapNodeBuilding(map, {0, 0, 0}, TestModelID(1), "Warehouse");
        floorName = "Ground";
        images = {picture};
        return true;
    };
    m_frame->Dialogs = dialogs;
    Enter();
    SetCurrent(Node(1));
    m_maps->ClearRequests();
    m_frame->AddBuildingActionExecute();
    EXPECT_EQ(m_view->SelectionModel, TestModelID(1)) << "the building's model is previewed";
    EXPECT_EQ(Requests("AddNode"), 0u) << "nothing is sent before the place is picked";
    m_view->Pick({12, 0, -7});
    EXPECT_FALSE(m_frame->HasPendingNode());

    // Building under the location, then its level under the building, both on the server.
    const auto added = m_maps->Requests("AddNode");
    // The order matters: the level names the building as its parent, so the building has to be
    // recorded first. added[0] is the building and added[1] the level.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].Data->GetGUIDOrNull("ParentID"), TestSiteMapNodeID(1));
    TQZMapNodePtr location = Node(1);
    auto building =
        std::dynamic_pointer_cast<TQZMapNodeBuilding>(location->GetChild(location->GetChildCount() - 1));
    ASSERT_TRUE(building);
    EXPECT_EQ(building->GetDisplayName(), "Warehouse");
    EXPECT_EQ(building->GetPosition(), D3DXVECTOR3(12, 0, -7));
    EXPECT_EQ(added[1].Data->GetGUIDOrNull("ParentID"), building->GetID());
    ASSERT_EQ(building->GetChildCount(), 1);
    auto level = std::dynamic_pointer_cast<TQZMapNodeFloor>(building->GetChild(0));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->GetDisplayName(), "Ground");
    EXPECT_EQ(level->GetFloorNum(), 0);
    // A level's position is relative to its building. The building stands at 12, 0, -7 while its
    // level stays at 0, 0, 0; the picked point must not be applied a second time.
    EXPECT_EQ(level->GetPosition(), D3DXVECTOR3(0, 0, 0));
    // The picture was stored and the level keeps its ID and calibration.
    EXPECT_EQ(Requests("SetItemToStore"), 1u);
    ASSERT_EQ(level->GetImageCount(), 1);
    const TGUID imageID = level->GetImageIDs()[0];
    EXPECT_FALSE(IsNullGUID(imageID));
    TQZMapImageInfo calibration;
    // The calibration is looked up by the stored ID, so the ID and the calibration have to be kept
    // together. It must equal that of the dialog's picture, not merely be valid.
    ASSERT_TRUE(level->GetImageCalibration(imageID, calibration));
    EXPECT_TRUE(calibration.Valid);
    EXPECT_TRUE(IsEqualMapCalibration(calibration, picture->GetImage()->GetImageInfo()));
    // Reads the test server's own record, to show that the level's name arrived there and is not
    // only in the client's copy.
    IQZDataPtr stored = m_maps->NodeRecord(kQZTestSiteMapID, level->GetID());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetAsQZData("NodeData")->GetString("DisplayName", ""), "Ground");
}

TEST_F(ConfigureMapPageTest, APictureTheStoreGaveNoIDIsLeftOut) {
    Start();
    // Renderers as a dialog may hand them back: a picture without a renderer (so nothing to store) beside
    // one.
    TQZMapImageRendererArray given;
    // The dialog captures this array by reference, so one dialog serves every case: the loop sets
    // the array and then triggers the action.
    m_frame->Dialogs.AddLevel = [&](const IQZMapNodeRendererHostPtr&, const TQZMapPtr& map, int32_t floorNum,
                                    TQZMapImageRendererArray& images, TQZMapNodePtr& node) {
        TQZMapNodeFloorPtr level =
            CreateMapNodeFloor(map, {0, 0, 0}, "Mezzanine " + std::to_string(floorNum));
        level->SetFloorNum(floorNum);
        node = level;
        images = given;
        return true;
    };
    Enter();
    SetCurrent(Node(2));
    struct Case {
        const char* name;
        TQZMapImageRendererArray renderers;
        size_t stored; // pictures stored, and the level's entries then (none: one null entry)
    };
    // An entry without a renderer is left out of the level's list and does not become a null ID
    // beside real ones. For {nullptr, picture} one picture is stored and the level has one ID.
    // When nothing is stored, as for {} and {nullptr}, the list holds a single null ID instead of
    // being empty.
    for (const Case& c : {Case{"none", {}, 0}, Case{"no renderer", {nullptr}, 0},
                          Case{"no renderer and a picture", {nullptr, CalibratedPicture()}, 1},
                          Case{"two pictures", {CalibratedPicture(), CalibratedPicture()}, 2}}) {
        m_maps->ClearRequests();
        given = c.renderers;
        const int32_t before = Node(2)->GetChildCount();
        // A level needs no pick. It is added during this call, which is why the child count can be
        // checked on the next line.
        m_frame->AddLevelActionExecute();
        ASSERT_EQ(Node(2)->GetChildCount(), before + 1) << c.name;
        TQZMapNodePtr level = Node(2)->GetChild(before);
        EXPECT_EQ(Requests("SetItemToStore"), c.stored) << c.name;
        const std::vector<TGUID> ids = level->GetImageIDs();
        if (c.stored == 0) {
            EXPECT_EQ(ids, std::vector<TGUID>{GUID_NULL}) << c.name;
            continue;
        }
        ASSERT_EQ(ids.size(), c.stored) << c.name;
        for (const TGUID& id : ids) {
            EXPECT_FALSE(IsNullGUID(id)) << c.name;
            TQZMapImageInfo calibration;
            EXPECT_TRUE(level->GetImageCalibration(id, calibration) && calibration.Valid) << c.name;
        }
    }
}

TEST_F(ConfigureMapPageTest, ALocationWithoutPicturesGetsOneNullEntry) {
    Start();
    Enter();
    SetCurrent(Node(0));
    m_maps->ClearRequests();
    // The real location form.
    WhenShown<TQZAddMapSiteForm>([](TQZAddMapSiteForm* form) {
        form->NodeNameEdit()->setText("Depot");
        SaveWidgetPng(form, "configure_map_add_location");
        form->OKButton()->click();
        CloseIfOpen(form);
    });
    m_frame->AddSiteActionExecute();
    EXPECT_TRUE(m_boxes.Boxes.empty()) << "a location without pictures is accepted";
    m_view->Pick({-30, 0, 4});
    ASSERT_EQ(Requests("AddNode"), 1u);
    TQZMapNodePtr root = Node(0);
    // The new location is the last child of the root.
    TQZMapNodePtr depot = root->GetChild(root->GetChildCount() - 1);
    ASSERT_TRUE(depot);
    EXPECT_EQ(depot->GetNodeType(), mntSite);
    EXPECT_EQ(depot->GetDisplayName(), "Depot");
    EXPECT_EQ(depot->GetPosition(), D3DXVECTOR3(-30, 0, 4));
    EXPECT_EQ(depot->GetImageIDs(), std::vector<TGUID>{GUID_NULL});
    TQZMapImageInfo calibration;
    // The null entry has a calibration record too, but one that is not valid. The lookup succeeds,
    // and the flag tells that there is nothing to use.
    ASSERT_TRUE(depot->GetImageCalibration(GUID_NULL, calibration));
    EXPECT_FALSE(calibration.Valid);
    EXPECT_EQ(Requests("SetItemToStore"), 0u);
}

TEST_F(ConfigureMapPageTest, TheBuildingFormNamesTheBuildingAndItsFirstLevel) {
    Start();
    UseRealFormsWithPictures();
    Enter();
    SetCurrent(Node(1));
    m_maps->ClearRequests();
    const std::string file = PictureFile("deck.jpg");
    bool refusedWithoutPicture = false;
    // The script presses OK twice in one showing of the form: first without a picture, which must
    // be refused with the form left open, then with one. The names typed before the refusal have
    // to survive it, as the node checks below show.
    WhenShown<TQZAddMapBuildingForm>([&](TQZAddMapBuildingForm* form) {
        form->NodeNameEdit()->setText("Hangar");
        form->FirstFloorNameEdit()->setText("Deck");
        // A building needs a picture for its first level.
        form->OKButton()->click();
        refusedWithoutPicture = form->isVisible();
        AddPictures(*form->Frame, {file});
        SaveWidgetPng(form, "configure_map_add_building");
        // Taken just before the accepted OK, since the wrapped dialog needs the list as soon as
        // the form has closed.
        RecordShownPictures(*form->Frame);
        form->OKButton()->click();
        CloseIfOpen(form);
    });
    m_frame->AddBuildingActionExecute();
    EXPECT_TRUE(refusedWithoutPicture);
    // Exactly one box, from the first OK. The second must be accepted without a message.
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "You must define an image for first floor, to create a building!");
    EXPECT_EQ(m_boxes.Boxes[0].Type, mtWarning);
    ASSERT_EQ(m_shownPictures.size(), 1u);
    // The picture waits with the pending building. A place that is never picked therefore leaves
    // no picture on the server.
    EXPECT_EQ(Requests("SetItemToStore"), 0u) << "nothing is stored before the place is picked";
    m_view->Pick({40, 0, 2});
    ASSERT_EQ(Requests("AddNode"), 2u);
    TQZMapNodePtr location = Node(1);
    TQZMapNodePtr hangar = location->GetChild(location->GetChildCount() - 1);
    ASSERT_EQ(hangar->GetNodeType(), mntBuilding);
    EXPECT_EQ(hangar->GetDisplayName(), "Hangar");
    EXPECT_EQ(hangar->GetPosition(), D3DXVECTOR3(40, 0, 2));
    ASSERT_EQ(hangar->GetChildCount(), 1);
    auto deck = std::dynamic_pointer_cast<TQZMapNodeFloor>(hangar->GetChild(0));
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->GetDisplayName(), "Deck");
    EXPECT_EQ(deck->GetFloorNum(), 0);
    EXPECT_EQ(deck->GetPosition(), D3DXVECTOR3(0, 0, 0));
    // The level carries the building dialog's picture, stored on the server under the ID it carries.
    const auto stored = m_maps->Requests("SetItemToStore");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(deck->GetImageCount(), 1);
    const TGUID imageID = deck->GetImageIDs()[0];
    EXPECT_FALSE(IsNullGUID(imageID));
    TQZMapImageInfo calibration;
    ASSERT_TRUE(deck->GetImageCalibration(imageID, calibration));
    // The picture was added from a plain file and not calibrated in the form, so the level keeps
    // its ID with a calibration that is not valid.
    EXPECT_FALSE(calibration.Valid);
    IQZDataPtr record = m_maps->NodeRecord(kQZTestSiteMapID, deck->GetID());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetAsQZData("NodeData")->GetString("DisplayName", ""), "Deck");
}

TEST_F(ConfigureMapPageTest, TheThirdLevelIsNumberedTwoAndCancelChangesNothing) {
    Start();
    Enter();
    SetCurrent(Node(2)); // two levels already
    m_maps->ClearRequests();
    const int32_t before = Node(2)->GetChildCount();

    // Cancel in every real form: no node, no request, nothing pending.
    WhenShown<TQZAddMapLevelForm>([](TQZAddMapLevelForm* form) { form->CancelButton()->click(); });
    m_frame->AddLevelActionExecute();
    SetCurrent(Node(1));
    WhenShown<TQZAddMapBuildingForm>([](TQZAddMapBuildingForm* form) { form->CancelButton()->click(); });
    m_frame->AddBuildingActionExecute();
    SetCurrent(Node(0));
    WhenShown<TQZAddMapSiteForm>([](TQZAddMapSiteForm* form) { form->CancelButton()->click(); });
    m_frame->AddSiteActionExecute();
    EXPECT_FALSE(m_frame->HasPendingNode());
    // Cancel must not start a position selection, so the view has received no callback.
    EXPECT_FALSE(m_view->Picked);
    EXPECT_EQ(Requests("AddNode"), 0u);
    EXPECT_EQ(Node(2)->GetChildCount(), before);

    EXPECT_TRUE(m_boxes.Boxes.empty()) << "Cancel is never checked";

    // The level form refuses OK without a picture and with pictures calibrated unlike.
    SetCurrent(Node(2));
    UseRealFormsWithPictures();
    const std::vector<std::string> files{PictureFile("roof-east.jpg"), PictureFile("roof-west.jpg")};
    // A calibration that counts as present because Valid is set. The distance of 5 is checked
    // again on the finished level.
    TQZMapImageInfo calibrated = CreateEmptyMapImageInfo();
    calibrated.Valid = true;
    calibrated.Distance = 5;
    calibrated.PixelAspect = 10;
    bool shownTwo = false, editable = true;
    std::vector<bool> refused;
    WhenShown<TQZAddMapLevelForm>([&](TQZAddMapLevelForm* form) {
        // Levels are numbered from 0, so a building with levels 0 and 1 gives the next one number
        // 2. The form shows the number but does not let the operator change it.
        shownTwo = form->FloorNumSpinEdit()->value() == 2;
        editable = form->FloorNumSpinEdit()->isEnabled();
        form->NodeNameEdit()->setText("Roof");
        form->OKButton()->click();
        refused.push_back(form->isVisible());
        AddPictures(*form->Frame, files);
        // One calibration for two pictures: the first is calibrated and the second is not. This
        // mix is refused, while none or all would pass this check.
        form->Frame->SetCalibrations({calibrated});
        form->OKButton()->click();
        refused.push_back(form->isVisible());
        // Now both pictures are calibrated alike, so the third OK is accepted. The picture list is
        // recorded after this step, so that the renderers carry these calibrations.
        form->Frame->SetCalibrations({calibrated, calibrated});
        SaveWidgetPng(form, "configure_map_add_level");
        RecordShownPictures(*form->Frame);
        form->OKButton()->click();
        CloseIfOpen(form);
    });
    m_frame->AddLevelActionExecute();
    // Two refusals for the first two attempts, matched by the two boxes below in the same order.
    EXPECT_EQ(refused, (std::vector<bool>{true, true}));
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "You must define an image to create a level!");
    EXPECT_EQ(m_boxes.Boxes[1].Text, "If you have one calibrated image, you must calibrate the others too.");
    EXPECT_TRUE(shownTwo);
    EXPECT_FALSE(editable);
    ASSERT_EQ(Node(2)->GetChildCount(), before + 1);
    // The count from before the dialogs is the index of the new level, since the cancelled forms
    // added nothing.
    auto roof = std::dynamic_pointer_cast<TQZMapNodeFloor>(Node(2)->GetChild(before));
    ASSERT_TRUE(roof);
    EXPECT_EQ(roof->GetDisplayName(), "Roof");
    EXPECT_EQ(roof->GetFloorNum(), 2);
    EXPECT_EQ(roof->GetPosition(), D3DXVECTOR3(0, 0, 0));
    // Both pictures stored, in order, each with the calibration given in the dialog.
    EXPECT_EQ(Requests("SetItemToStore"), 2u);
    const std::vector<TGUID> ids = roof->GetImageIDs();
    ASSERT_EQ(ids.size(), 2u);
    for (const TGUID& id : ids) {
        EXPECT_FALSE(IsNullGUID(id));
        TQZMapImageInfo calibration;
        ASSERT_TRUE(roof->GetImageCalibration(id, calibration));
        EXPECT_TRUE(calibration.Valid);
        EXPECT_EQ(calibration.Distance, 5);
    }
    // Two pictures must get two different IDs, even though the files have the same size and
    // colour.
    EXPECT_NE(ids[0], ids[1]);
    ASSERT_EQ(Requests("AddNode"), 1u);
    EXPECT_EQ(m_maps->Requests("AddNode")[0].Data->GetGUIDOrNull("ParentID"), TestSiteMapNodeID(2));
}

TEST_F(ConfigureMapPageTest, CamerasGoThroughTheHookAndLandUnderTheCurrentLevel) {
    Start();
    Enter();
    SetCurrent(Node(3));
    m_maps->ClearRequests();
    // No camera dialog installed: the action does nothing.
    m_frame->Dialogs.AddCamera = nullptr;
    m_frame->AddCameraActionExecute();
    EXPECT_FALSE(m_view->Picked);

    int calls = 0;
    m_frame->Dialogs.AddCamera = [&](const IQZMapNodeRendererHostPtr&, const TQZMapPtr& map,
                                     TQZMapNodePtr& node) {
        // The hook is used three times: the first call is cancelled, the second leads to a pick
        // that is turned down, and the third leads to the camera that is added.
        if (++calls == 1) return false; // cancelled
        node = CreateMapNodeCamera(map, m_site->SiteID(), TestCameraID(2), TestModelID(2), {0, 0, 0});
        // If no camera node could be made, the dialog reports a cancel, so the page never goes on
        // with a null node after OK.
        return node != nullptr;
    };
    m_frame->AddCameraActionExecute();
    EXPECT_FALSE(m_view->Picked);
    m_frame->AddCameraActionExecute();
    EXPECT_EQ(m_view->SelectionModel, TestModelID(2));
    // The view moved to a node a camera cannot go under while the place was picked: nothing is added.
    SetCurrent(Node(2));
    m_view->Pick({1, 0, 1});
    EXPECT_EQ(Requests("AddNode"), 0u);

    SetCurrent(Node(3));
    const int32_t before = Node(3)->GetChildCount();
    m_frame->AddCameraActionExecute();
    // The camera goes under the node that is current now, the level. Only x and z of the picked
    // point are compared below.
    m_view->Pick({3, 0, 5});
    ASSERT_EQ(Requests("AddNode"), 1u);
    ASSERT_EQ(Node(3)->GetChildCount(), before + 1);
    TQZMapNodePtr camera = Node(3)->GetChild(before);
    EXPECT_EQ(camera->GetNodeType(), mntCamera);
    EXPECT_EQ(camera->GetPosition().x, 3);
    EXPECT_EQ(camera->GetPosition().z, 5);
    EXPECT_NE(m_maps->NodeRecord(kQZTestSiteMapID, camera->GetID()), nullptr);
}

TEST_F(ConfigureMapPageTest, LosingTheMasterSessionHidesTheMapUntilItReturns) {
    Start();
    // Set before the page is entered, because entering shows the map and opens its sessions. The
    // first attempt must already be refused.
    m_maps->SetRefuseMasterSessions(true);
    Enter();
    SetCurrent(Node(1));
    // The refusal is noticed on another thread and reaches the page as a message, so the test has
    // to serve messages until the page knows of it.
    ASSERT_TRUE(ServeUntil([&] { return m_frame->GetDisconnected(); }));
    EXPECT_TRUE(m_frame->DisconnectLabel->isVisible());
    EXPECT_FALSE(m_frame->MapScreenPanel->isVisible());
    EXPECT_EQ(Enabled(), "-----");
    SaveWidgetPng(m_frame, "configure_map_disconnected");

    // The session thread tries again after its pause; the master takes the session now.
    const uint64_t sleeps = m_clock->SleepCount();
    m_maps->SetRefuseMasterSessions(false);
    // The thread must already be in its pause when the clock moves, or the advance would pass
    // before the pause begins and the retry would never come. If no pause was counted yet, the
    // test waits for the first one; with a count of 1 or more the wait is met at once.
    ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps > 0 ? sleeps : 1));
    m_clock->Advance(kQZMapSessionRetryMs);
    ASSERT_TRUE(ServeUntil([&] { return !m_frame->GetDisconnected(); }));
    EXPECT_FALSE(m_frame->DisconnectLabel->isVisible());
    EXPECT_TRUE(m_frame->MapScreenPanel->isVisible());
    // The location is still the current node, so its two actions come back without a new
    // selection.
    EXPECT_EQ(Enabled(), "-B--C");
}

TEST_F(ConfigureMapPageTest, AnyNonZeroSessionStateCountsAsConnected) {
    Start();
    Enter();
    SetCurrent(Node(0));
    // The map's own report of its sessions is through first.
    ASSERT_TRUE(ServeUntil([&] {
        return m_frame->GetMap()->GetSessionCount() == m_site->ServerCount() &&
               !m_frame->GetMap()->IsSessionThreadRunning();
    }));
    TQZDispatchTargetPtr target = m_frame->Dispatcher()->CreateTarget();
    // Zero stands between the other values, so 2, -1 and 1 are each tested as a change from
    // disconnected to connected. A page that accepted only 1, or only positive states, would fail.
    for (int32_t state : {0, 2, 0, -1, 0, 1}) {
        // As the map's threads deliver it: a sent message, the sender waiting until the UI thread ran it.
        std::atomic<bool> done{false}, ran{false};
        // The sender needs a thread of its own, because Send waits for the UI thread, and that is
        // the thread running this test. It must stay free to serve the message.
        std::thread sender([&] {
            ran = m_frame->Dispatcher()->Send(target, kConfigureMapSessionMessage,
                                              [&] { m_frame->SessionStateChanged(state); });
            done = true;
        });
        // The flag done is set after ran, so once it is seen the result of Send is complete. The
        // thread is joined before the atomics go out of scope.
        const bool served = ServeUntil([&] { return done.load(); });
        sender.join();
        ASSERT_TRUE(served && ran) << state;
        EXPECT_EQ(m_frame->GetDisconnected(), state == 0) << state;
        EXPECT_EQ(m_frame->DisconnectLabel->isVisible(), state == 0) << state;
        EXPECT_EQ(m_frame->MapScreenPanel->isVisible(), state != 0) << state;
        // The root is current, so a connected page offers only "Add Location". The panel and the
        // label always change places: one is visible exactly when the other is not.
        EXPECT_EQ(Enabled(), state == 0 ? "-----" : "S----") << state;
    }
}

TEST_F(ConfigureMapPageTest, TheProgramRegistersThePageInTheMapSlot) {
    Start();
    StartPageModuleUntil(m_installs, CreateMapsModule(), true); // the program's "maps" module
    // Starting the module is expected to have filled this slot, so the test goes the way the
    // program does and does not create the item itself.
    TQZControlCenterRegistrationProc proc = GetControlCenterRegistrationProc(crsConfigureMap);
    ASSERT_TRUE(proc);
    // A centre that records the registration.
    struct Recorder : public TQZNullControlCenter {
        // Copies the arguments, so they can be compared after the registration has returned. The
        // other methods of a control centre keep the null version's behaviour.
        void RegisterItem(const IQZControlCenterItemPtr& item, const std::string& treePath,
                          const std::string& caption, TQZImageList* imageList, int32_t imageIndex,
                          const TQZStringArray& rightIDs) override {
            Item = item;
            Path = treePath;
            Caption = caption;
            Images = imageList;
            Index = imageIndex;
            Rights = rightIDs;
        }
        IQZControlCenterItemPtr Item;
        std::string Path, Caption;
        TQZImageList* Images = nullptr;
        // Starts at -1, so that the expected index 0 can only come from the registration and not
        // from the initial value.
        int32_t Index = -1;
        TQZStringArray Rights;
    } centre;
    proc(centre);
    auto item = std::dynamic_pointer_cast<TQZConfigureMapControlCenterItem>(centre.Item);
    ASSERT_TRUE(item);
    // The registered page is the one that ConfigureMapControlCenterItem returns, not a second
    // instance. It is also a different object from the fixture's m_item.
    EXPECT_EQ(item, ConfigureMapControlCenterItem());
    EXPECT_EQ(centre.Path, "ConfigureMap");
    EXPECT_EQ(centre.Caption, "Map");
    EXPECT_EQ(centre.Images, item->Frame->CCIImageList);
    EXPECT_EQ(centre.Index, 0);
    EXPECT_EQ(centre.Rights, TQZStringArray{"AllAccess/Map/View"});
}

} // namespace

} // namespace QZConfigureMapFrame_test
