// The camera dialog against a connected test site whose registry knows "Dome" and "Bullet" (PTZ, "AxisPTZ")
// and the fixed "Lobby", over a map holding Lobby, a camera the registry does not know and Dome: the summary,
// which cameras the tree offers, the models a PTZ and a fixed camera are offered, the projection controls,
// the close checks of the add form (also for a camera listed by "Show cameras that already added"), the new
// node, Cancel, and the modify form (no "already added" check; the node's settings and model). PNG of the
// dialog beside the test program.
#include "maps/ui/QZAddMapCameraForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include "maps/model/QZMap.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "tests/maps/NullRendererHost.h"
#include "testserver/QZTestMapManager.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "tests/QZTestOutput.h"
#include "tests/sitecomponents/CameraRegistryWait.h"
#include "tests/support/QZTestInstalls.h"
#include "foundation/QZDataRead.h"

namespace QZAddMapCameraForm_test {
namespace {

const TGUID kMapID = NameToGUID("{7B7B0002-0000-4000-8000-0000000000E1}");
const TGUID kRootID = NameToGUID("{7B7B0003-0000-4000-8000-0000000000E1}");
const TGUID kSiteNodeID = NameToGUID("{7B7B0003-0000-4000-8000-0000000000E2}");
const TGUID kDomeNodeID = NameToGUID("{7B7B0003-0000-4000-8000-0000000000E3}");
// Given to the map node "Gone" but to no camera of the registry, so the dialog has to cope with a
// node whose camera it cannot look up.
const TGUID kUnknownCamera = NameToGUID("{7B7B0003-0000-4000-8000-0000000000EF}");

// A camera model held in memory. The dialog's choice is judged by the name, the PTZ flag and the
// ID; there is no picture and no data behind it.
class Thumbnail : public IQZThumbnailData {
  public:
    // Each model gets a fresh ID, so a test must compare with the ID of an entry in Thumbnails and
    // not with a constant.
    Thumbnail(std::string name, bool ptz) : m_name(std::move(name)), m_ptz(ptz) { CreateNewGUID(m_id); }
    bool GetIsPTZ() const override { return m_ptz; }
    TQZMapHash GetHash() const override { return {}; }
    TGUID GetID() const override { return m_id; }
    TQZMapMeshType GetCategory() const override { return mstCamera; }
    TJPEGImagePtr GetThumbnail() const override { return nullptr; }
    std::string GetDisplayName() const override { return m_name; }
    IQZDataPtr GetData() const override { return nullptr; }
    void SetData(const IQZDataPtr&) override {}

  private:
    TGUID m_id{};
    std::string m_name;
    bool m_ptz;
};

// Keeps the node pointers themselves instead of names, so a test can tell whether the very node on
// the map was sent or another one.
class RecordingManager : public IQZMapNodeManager {
  public:
    bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) override {
        EXPECT_EQ(mapID, kMapID);
        Updated.push_back(node);
        return true;
    }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID&) override { return nullptr; }
    std::vector<TQZMapNodePtr> Updated;
};

// A view without drawing: the node renderers only ask it for the map.
class NullView : public TNullRendererHost {
  public:
    // With AllOptions set, HasOption answers true to whatever a renderer asks, editing included.
    NullView() { AllOptions = true; }
};

// Joins three things that must agree: the site's camera registry, a map naming some of those
// cameras, and a fixed set of models. Camera 1 is Dome, 2 is Bullet and 3 is Lobby; Bullet is the
// one left off the map, so it is the one that can be added.
class AddMapCameraFormTest : public PTZSiteFixture {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        // The base goes first because the steps below use its site, its PTZ component and its
        // manager.
        PTZSiteFixture::SetUp();
        // The three cameras in the site's top group, so that the tree lists them.
        IQZDataPtr groups = CreateQZData();
        const IQZDataPtr ids = groups->SetNewQZData("CameraIDs");
        for (int32_t n = 1; n <= 3; ++n)
            ids->AddGUID(Camera(n));
        m_ptz->SetCameraGroups(groups);
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        // The registry is filled after the site is reported as connected. Going on before the
        // cameras and the groups are both there would let a test build its tree from half a
        // registry. GetGroups is tested before it is dereferenced, since it may still be null.
        ASSERT_TRUE(WaitForRegistrySite([](TQZSiteData& site) {
            return site.GetCameraCount() == 3 && site.GetGroups() && FindQZData(*site.GetGroups(), "Groups");
        }));
        m_installs.Add(InstallMapNodeCamera());
        // Keep has to come before the replacement, so that the manager put back at the end is the
        // earlier one and not the test's.
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(Manager);
        // The tree is root, then the site "Yard", then its three cameras. Only Dome has a fixed
        // node ID, because it is the node a test looks up again.
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "Cameras");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteNodeID, "Yard"));
        AddTestMapChild(site, TestMapCameraRecord(CreateNewGUID(), "Lobby", SiteID(), Camera(3)));
        AddTestMapChild(site, TestMapCameraRecord(CreateNewGUID(), "Gone", SiteID(), kUnknownCamera));
        AddTestMapChild(site, TestMapCameraRecord(kDomeNodeID, "Dome", SiteID(), Camera(1)));
        Map = CreateMapFromData(TestMapRecord(kMapID, "Cameras", root), false);
        View->Map = Map;
    }
    void TearDown() override {
        // The view shares ownership of the map, so resetting Map alone would leave the map alive.
        // Map and installs go before the base fixture takes the site down.
        View->Map = nullptr;
        Map.reset();
        m_installs.Undo();
        PTZSiteFixture::TearDown();
    }
    TGUID SiteID() const { return m_site->GetSiteID(); }
    static TGUID Camera(int32_t n) { return TQZTestPTZCameras::CameraID(n); }
    // Returns the names in row order, so comparing with a list checks the order of the models as
    // well as the choice.
    static std::vector<std::string> Models(const TQZAddMapNodeBaseFrame& frame) {
        std::vector<std::string> names;
        for (int i = 0; i < frame.ModelsListBox->count(); ++i)
            names.push_back(frame.ModelsListBox->item(i)->text().toStdString());
        return names;
    }

    std::shared_ptr<RecordingManager> Manager = std::make_shared<RecordingManager>();
    std::shared_ptr<NullView> View = std::make_shared<NullView>();
    TQZMapPtr Map;
    // The tests use these by index: 0 and 2 are fixed models, 1 and 3 are PTZ models. Model names
    // are unrelated to camera names: the model "bullet" is fixed while the camera "Bullet" is a
    // PTZ camera. ModelSource hands out the same objects each time, so their IDs hold across
    // several forms.
    std::vector<IQZThumbnailDataPtr> Thumbnails{
        std::make_shared<Thumbnail>("box", false), std::make_shared<Thumbnail>("dome", true),
        std::make_shared<Thumbnail>("bullet", false), std::make_shared<Thumbnail>("speed dome", true)};
    // The dialogs' models are the test's.
    TQZAddMapNodeBaseFrame::TThumbnailSource ModelSource = [this](TQZMapMeshType) { return Thumbnails; };
    // A camera form over the test's models, initialised on the map.
    void InitForm(TQZAddMapCameraForm& form, const IQZMapPtr& map) {
        // The source is set before Init so that the frame starts with the test's models. A form
        // set up here is ended by the test with the frame's Done.
        form.Frame->SetThumbnailSource(ModelSource);
        form.Frame->Init(View, map);
    }
};

TEST_F(AddMapCameraFormTest, TheSummaryAndTheCamerasOffered) {
    TQZAddMapCameraForm form(true);
    InitForm(form, Map);
    TQZAddMapNodeCameraFrame& frame = *form.Frame;
    // Lobby is fixed and Dome is PTZ. "Gone" is not in the registry and is counted as fixed, which
    // makes 2 FIX and 1 PTZ.
    EXPECT_EQ(frame.SummaryEdit->text(), "3 camera added (2 FIX, 1 PTZ)");
    EXPECT_EQ(frame.PageControl->currentWidget(), frame.CamerasTab);
    EXPECT_FALSE(frame.PageControl->isTabVisible(frame.PageControl->indexOf(frame.BaseTab)));
    EXPECT_EQ(form.OKButton->text(), "Add");
    EXPECT_TRUE(form.CancelButton->isDefault());

    // Walks the whole tree and keeps the camera items only, skipping nodes without an item and
    // items of other kinds such as groups.
    const auto cameraRows = [&] {
        std::vector<std::string> names;
        TQZCamerasVST* tree = frame.CamerasFrame->LiveCamerasVST;
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
            const TQZCameraTreeItem* item = TQZCamerasVSTFrame::ItemOf(node);
            if (item && item->Kind == ctkCamera) names.push_back(item->Name);
        }
        // The order of the tree is not under test, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    // Dome and Lobby are hidden because the map has them already. "Gone" is absent here and in the
    // longer list below, since the tree shows the registry's cameras and not the map's.
    EXPECT_EQ(cameraRows(), std::vector<std::string>{"Bullet"});
    EXPECT_TRUE(frame.IsCameraAdded(Camera(1)));
    EXPECT_FALSE(frame.IsCameraAdded(Camera(2)));
    frame.ShowAddedCheckBox->click();
    EXPECT_EQ(cameraRows(), (std::vector<std::string>{"Bullet", "Dome", "Lobby"}));

    // A map without a root: no summary.
    class BareMap : public IQZMap {
      public:
        TGUID GetID() override { return kMapID; }
        IQZMapNodePtr GetRootNode() override { return nullptr; }
    };
    auto bare = std::make_shared<BareMap>();
    TQZAddMapCameraForm empty(true);
    InitForm(empty, bare);
    // Without a root there is nothing to count, and the text stays empty instead of reporting zero
    // cameras.
    EXPECT_TRUE(empty.Frame->SummaryEdit->text().isEmpty());
    empty.Frame->Done();
    frame.Done();
}

TEST_F(AddMapCameraFormTest, PTZCamerasAreOfferedPTZModelsAndTheirControls) {
    TQZAddMapCameraForm form(true);
    InitForm(form, Map);
    TQZAddMapNodeCameraFrame& frame = *form.Frame;
    // A widget inside a window that is not shown reports isVisible as false, so the visibility
    // checks below need the form on screen.
    form.show();
    // No camera chosen: every model.
    EXPECT_EQ(Models(frame), (std::vector<std::string>{"box", "dome", "bullet", "speed dome"}));
    // One camera by its registry number, the models it should be offered in row order, and whether
    // the PTZ controls should show.
    struct Case {
        int32_t camera;
        std::vector<std::string> models;
        bool ptzControls;
    };
    // The order PTZ, fixed, PTZ makes the model list and the controls change in both directions,
    // so leftovers from the camera before would show.
    for (const Case& c : {Case{2, {"dome", "speed dome"}, true}, Case{3, {"box", "bullet"}, false},
                          Case{1, {"dome", "speed dome"}, true}}) {
        SCOPED_TRACE(c.camera);
        frame.ChooseCamera(SiteID(), Camera(c.camera));
        EXPECT_EQ(Models(frame), c.models);
        // The first model offered is expected to be selected. For a PTZ camera "dome" is allowed
        // and is the first row; for a fixed one it is not allowed, and the first row is "box".
        EXPECT_EQ(frame.GetSelectedModelID(),
                  frame.IsModelAllowed(Thumbnails[1]) ? Thumbnails[1]->GetID() : Thumbnails[0]->GetID());
        // Controls on a tab page that is not current are not visible, so the page is brought
        // forward before the checks.
        frame.PageControl->setCurrentWidget(frame.ProjectionTab);
        EXPECT_EQ(frame.AutoTrackCheckBox->isVisible(), c.ptzControls);
        EXPECT_EQ(frame.ShowPTZDistanceCheckBox->isVisible(), c.ptzControls);
        EXPECT_EQ(frame.RotSenseTrackBar->isVisible(), c.ptzControls);
        EXPECT_TRUE(frame.ShowFrustumCheckBox->isVisible());
        // The expected value is asked from the camera's kind and not written down, as it does not
        // simply follow the PTZ flag listed in the case.
        EXPECT_EQ(frame.ProjectTrackerCheckBox->isEnabled(), GetMapCameraKind(Camera(c.camera)).OwnClass);
        frame.PageControl->setCurrentWidget(frame.CamerasTab);
    }
    // The projection switches: opacity with the projection, the rotate sensitivity only without instant
    // turns.
    frame.PageControl->setCurrentWidget(frame.ProjectionTab);
    // Dome is still chosen from the last pass of the loop, so the PTZ controls used below are
    // there.
    EXPECT_FALSE(frame.CameraImageOpacityTrackBar->isEnabled());
    frame.ProjectCameraCheckBox->setChecked(true);
    EXPECT_TRUE(frame.CameraImageOpacityTrackBar->isEnabled());
    frame.AutoTrackCheckBox->setChecked(true);
    EXPECT_TRUE(frame.RotSenseTrackBar->isEnabled());
    frame.InstantlyRotatePTZCheckBox->setChecked(true);
    EXPECT_FALSE(frame.RotSenseTrackBar->isEnabled());
    EXPECT_TRUE(form.grab().save(QString::fromStdString(TestOutputPath("AddMapCameraForm.png"))));
    frame.Done();
}

// A single dialog takes three clicks on Add: without a camera, with one already on the map, and
// with a valid one. The first two must leave it open with a warning each.
TEST_F(AddMapCameraFormTest, AddingRefusesNoCameraAndOneOnTheMapThenMakesTheNode) {
    MessageBoxScript boxes;
    WhenShown<TQZAddMapCameraForm>([&](TQZAddMapCameraForm* form) {
        TQZAddMapNodeCameraFrame& frame = *form->Frame;
        // Nothing has been chosen yet, so this click brings the first message.
        form->OKButton->click();
        EXPECT_TRUE(form->isVisible());
        // Dome is on the map: refused even when the tree lists it.
        frame.ShowAddedCheckBox->click();
        // Chosen by ID and not by a click in the tree, so the refusal comes from the check on
        // closing.
        frame.ChooseCamera(SiteID(), Camera(1));
        form->OKButton->click();
        EXPECT_TRUE(form->isVisible());
        frame.ChooseCamera(SiteID(), Camera(2));
        frame.ProjectCameraCheckBox->setChecked(true);
        frame.CameraImageOpacityTrackBar->setValue(64);
        frame.LimitFrsutumDistanceEdit->setValue(25);
        // For Bullet the rows are "dome" and "speed dome", so row 1 is Thumbnails[3]. The row is
        // set after the camera is chosen because choosing a camera changes the list.
        frame.ModelsListBox->setCurrentRow(1);
        form->OKButton->click();
        // If the last click was refused too, the form is closed here so that the call below can
        // return and the test can fail.
        if (form->isVisible()) form->reject();
    });
    TQZMapNodePtr node;
    ASSERT_TRUE(ExecuteAddMapCamera(View, Map, node, ModelSource));
    // Two boxes for three clicks: the valid choice raised none.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "You must select a camera!");
    EXPECT_EQ(boxes.Boxes[0].Type, mtWarning);
    EXPECT_EQ(boxes.Boxes[1].Text, "Camera already added to map!");
    auto camera = std::dynamic_pointer_cast<TQZMapNodePTZCamera>(node);
    ASSERT_NE(camera, nullptr) << "Bullet is a PTZ camera";
    EXPECT_EQ(camera->GetCameraID(), Camera(2));
    EXPECT_EQ(camera->GetSiteID(), SiteID());
    EXPECT_EQ(camera->GetDisplayName(), "Bullet");
    EXPECT_EQ(camera->GetMeshID(), Thumbnails[3]->GetID());
    // The new node is handed back without a parent; placing it in the map's tree is left to the
    // caller.
    EXPECT_EQ(camera->GetParent(), nullptr);
    const TQZMapCameraSettings settings = camera->GetSettings();
    EXPECT_TRUE(settings.ProjectImage);
    EXPECT_EQ(settings.Opacity, 64);
    EXPECT_DOUBLE_EQ(settings.LimitDistance, 25);
    // No control for this was touched, and -1 is what a new node's settings are expected to hold.
    EXPECT_EQ(settings.OverrideTexture, -1);
    EXPECT_TRUE(Manager->Updated.empty()) << "the editor page sends the new node";

    // Cancel: no node.
    WhenShown<TQZAddMapCameraForm>([](TQZAddMapCameraForm* form) { form->CancelButton->click(); });
    // The node from the first run is still in the variable, so the null below shows that Cancel
    // clears it.
    EXPECT_FALSE(ExecuteAddMapCamera(View, Map, node, ModelSource));
    EXPECT_EQ(node, nullptr);
}

// The dialog is opened twice through the renderer's command and once directly. Cancelling must
// send nothing, while Modify must change the existing node in place and send it once.
TEST_F(AddMapCameraFormTest, ModifyingKeepsTheCameraOnTheMapAndWritesTheSettings) {
    auto dome = std::dynamic_pointer_cast<TQZMapNodeCamera>(Map->GetRoot()->FindMapNode(kDomeNodeID));
    ASSERT_NE(dome, nullptr);
    TQZMapCameraSettings settings;
    settings.ProjectImage = true;
    settings.Opacity = 70;
    // Deliberately not a whole number: the dialog's field shows 13, and 13 is what Modify writes
    // back.
    settings.LimitDistance = 12.6;
    // The test never touches this colour in the dialog, so finding it unchanged afterwards shows
    // that Modify keeps it.
    settings.FrustumColor = 0x0000FF;
    settings.AutoTrack = true;
    settings.RotationSensitivity = 4;
    dome->SetSettings(settings);
    // Dome is a PTZ camera, so its model must be one of the PTZ models to be found in the dialog's
    // list.
    dome->SetMeshID(Thumbnails[3]->GetID());
    // The renderers' kinds must be installed before CreateRenderers builds the tree from the
    // nodes.
    m_installs.Add(InstallMapNodeRenderers());
    const IQZMapNodeRendererPtr renderer = Map->GetRoot()->CreateRenderers(View);
    ASSERT_NE(renderer, nullptr);
    // Searches depth first for the renderer whose node is this very object. It is a std::function
    // because the lambda has to call itself by name.
    std::function<IQZMapNodeRendererPtr(const IQZMapNodeRendererPtr&)> find =
        [&](const IQZMapNodeRendererPtr& r) -> IQZMapNodeRendererPtr {
        if (r->GetNode() == dome) return r;
        for (int i = 0; i < r->GetChildRendererCount(); ++i)
            if (auto hit = find(r->GetChildRenderer(i))) return hit;
        return nullptr;
    };
    const IQZMapNodeRendererPtr domeRenderer = find(renderer);
    ASSERT_NE(domeRenderer, nullptr);

    MessageBoxScript boxes;
    // The camera renderer's properties command opens the modify form of the map's dialogs.
    Map->SetMapDialogs(CreateMapNodeDialogs());
    bool opened = false;
    WhenShown<TQZAddMapCameraForm>([&](TQZAddMapCameraForm* form) {
        opened = true;
        EXPECT_EQ(form->windowTitle(), "Modify Camera");
        // Only the opening is tested this time: these dialogs were not given the test's models, so
        // the models are not checked.
        form->CancelButton->click();
    });
    dynamic_cast<TQZMapNodeCameraRenderer&>(*domeRenderer).ShowProperties();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(Manager->Updated.empty());

    // The same command over the test's models.
    auto dialogs = std::make_shared<TQZMapDialogs>(*CreateMapNodeDialogs());
    // Replaces this one entry in a copy of the dialogs. The renderer's command still takes its
    // usual way through the map, but the form now lists the test's models.
    dialogs->ModifyCamera = [this](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                   const IQZMapNodeRendererPtr& renderer) {
        return ExecuteModifyMapCamera(view, map, renderer, ModelSource);
    };
    Map->SetMapDialogs(dialogs);
    bool shown = false;
    WhenShown<TQZAddMapCameraForm>([&](TQZAddMapCameraForm* form) {
        shown = true;
        TQZAddMapNodeCameraFrame& frame = *form->Frame;
        EXPECT_EQ(form->windowTitle(), "Modify Camera");
        EXPECT_EQ(form->OKButton->text(), "Modify");
        EXPECT_EQ(frame.CameraID, Camera(1));
        EXPECT_TRUE(frame.ProjectCameraCheckBox->isChecked());
        EXPECT_EQ(frame.CameraImageOpacityTrackBar->value(), 70);
        EXPECT_EQ(frame.LimitFrsutumDistanceEdit->value(), 13);
        EXPECT_EQ(frame.RotSenseTrackBar->value(), 4);
        EXPECT_EQ(frame.GetSelectedModelID(), Thumbnails[3]->GetID());
        frame.CameraImageOpacityTrackBar->setValue(90);
        form->OKButton->click();
        // A form left open by a refusal is closed here, so the command returns and the checks
        // below report it.
        if (form->isVisible()) form->reject();
    });
    dynamic_cast<TQZMapNodeCameraRenderer&>(*domeRenderer).ShowProperties();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes.Boxes.empty()) << "modifying makes no already-added check";
    ASSERT_EQ(Manager->Updated.size(), 1u);
    // The same object that is on the map was sent, so the dialog edited the node and did not build
    // a new one.
    EXPECT_EQ(Manager->Updated[0], dome);
    EXPECT_EQ(dome->GetSettings().Opacity, 90);
    // The distance was 12.6 and nobody edited it; it took the field's whole number when the form
    // was written back.
    EXPECT_DOUBLE_EQ(dome->GetSettings().LimitDistance, 13);
    EXPECT_EQ(dome->GetSettings().FrustumColor, 0x0000FFu);
    EXPECT_EQ(dome->GetMeshID(), Thumbnails[3]->GetID());
    EXPECT_EQ(dome->GetCameraID(), Camera(1));

    // Cancel changes nothing; a node that is no camera opens nothing.
    WhenShown<TQZAddMapCameraForm>([](TQZAddMapCameraForm* form) { form->CancelButton->click(); });
    EXPECT_FALSE(ExecuteModifyMapCamera(View, Map, domeRenderer, ModelSource));
    // Still the one update from Modify above; the cancelled form added none.
    EXPECT_EQ(Manager->Updated.size(), 1u);
    // This renderer belongs to the root node. No callback waits for a form here, so a dialog that
    // did open would have nothing to close it.
    EXPECT_FALSE(ExecuteModifyMapCamera(View, Map, renderer, ModelSource));
}

} // namespace

} // namespace QZAddMapCameraForm_test
