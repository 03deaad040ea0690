// The "&Movement Path" page with its views and the site maps replaced by doubles: the two refusals that keep
// the previous result, cameras without movement paths skipped under one warning, a view that raises, the
// map tab (only with maps, a new map view each time it is chosen, released with the projections reset when a
// camera tab is chosen, reopened at the node last shown), the single camera's viewpoint checked against
// hand-computed vectors, a site disconnecting from another thread, and deactivation. The page is written
// beside the test's output.
#include "search/QZMovementPathFrame.h"

#include <QCoreApplication>
#include <QTabWidget>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/QZLib.h"
#include "search/QZMovementPathImageFrame.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZVideoCardValidation.h"

namespace QZMovementPathFrame_test {
namespace {

// Orders IDs by their raw bytes. This is not their numeric order on a little-endian machine, but
// the maps here need only lookup and comparison, and for these any consistent order will do.
struct GuidLess {
    bool operator()(const TGUID& a, const TGUID& b) const { return std::memcmp(&a, &b, sizeof(TGUID)) < 0; }
};
using Projections = std::map<TGUID, std::pair<int32_t, bool>, GuidLess>;

// The number goes into the first field, so CameraID(1) starts with 7E57CA01. The last byte is 0x31
// here and 0x32 in NodeID, so a camera's ID never equals a node's.
TGUID CameraID(int n) {
    return TGUID{0x7E57CA00u + uint32_t(n), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x31}};
}
TGUID NodeID(int n) {
    return TGUID{0x7E570D00u + uint32_t(n), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x32}};
}

// A map node: a tree of IDs, a camera for camera nodes, a rotation and a position.
class FakeNode : public IQZMapNode, public std::enable_shared_from_this<FakeNode> {
  public:
    FakeNode(TGUID id, TQZMapNodeType type, TGUID camera = {}) : ID(id), Type(type), Camera(camera) {}
    // Links both ways: the parent owns the child, the child refers back weakly, so a tree is freed
    // with its root. The parent has to be held by a shared_ptr already, as does every node that is
    // searched, because the searches answer with shared_from_this().
    static std::shared_ptr<FakeNode> Add(const std::shared_ptr<FakeNode>& parent, TGUID id,
                                         TQZMapNodeType type, TGUID camera = {}) {
        auto node = std::make_shared<FakeNode>(id, type, camera);
        node->Parent = parent;
        parent->Children.push_back(node);
        return node;
    }
    long GetRefCount() const override { return 1; }
    TGUID GetID() override { return ID; }
    const void* GetObject() const override { return this; }
    TQZMapNodeType GetNodeType() const override { return Type; }
    int32_t GetChildCount() const override { return int32_t(Children.size()); }
    // Depth first, the node itself before its children. Null means that the ID is nowhere in this
    // subtree, and siblings and parents are not looked at.
    IQZMapNodePtr FindNode(const TGUID& nodeID) override {
        if (ID == nodeID) return shared_from_this();
        for (auto& child : Children)
            if (auto hit = child->FindNode(nodeID)) return hit;
        return nullptr;
    }
    void CountCameras(int32_t&, int32_t&) override {}
    void DeliverDetectorData(const TGUID&, const IQZDataPtr&) override {}
    TGUID GetMeshID() const override { return {}; }
    void SetMeshID(const TGUID&) override {}
    D3DXVECTOR3 GetScaling() const override { return {1, 1, 1}; }
    D3DXVECTOR3 GetPosition() const override { return Position; }
    D3DXVECTOR3 GetRotation() const override { return Rotation; }
    D3DXVECTOR3 GetRenderPosition() const override { return Position; }
    void SetScaling(const D3DXVECTOR3&) override {}
    void SetPosition(const D3DXVECTOR3& position) override { Position = position; }
    void SetRotation(const D3DXVECTOR3& rotation) override { Rotation = rotation; }
    std::string GetDisplayName() const override { return ""; }
    void SetDisplayName(std::string_view) override {}
    std::vector<TGUID> GetImageIDs() const override { return {}; }
    int32_t GetImageCount() const override { return 0; }
    TGUID GetCurrentImageID() const override { return {}; }
    void SetImages(const TQZMapImageDataArray&) override {}
    bool GetImageCalibration(const TGUID&, TQZMapImageInfo&) const override { return false; }
    bool GetCurrentImageCalibration(TQZMapImageInfo&) const override { return false; }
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

    TGUID ID;
    TQZMapNodeType Type;
    TGUID Camera;
    // Weak, because a shared pointer back to the parent would form a cycle and keep the tree
    // alive. DoGetParent therefore gives null for a root.
    std::weak_ptr<FakeNode> Parent;
    std::vector<std::shared_ptr<FakeNode>> Children;
    D3DXVECTOR3 Rotation{0, 0, 0}, Position{0, 0, 0};

  protected:
    IQZMapPtr DoGetMap() const override { return nullptr; }
    IQZMapNodePtr DoGetParent() const override { return Parent.lock(); }
    void DoSetParent(const IQZMapNodePtr&) override {}
    void DoSetMap(const IQZMapPtr&) override {}
    // at() throws std::out_of_range for a bad index. A negative index turns into a huge size_t and
    // throws as well.
    IQZMapNodePtr DoGetChild(int32_t index) const override { return Children.at(size_t(index)); }
    // Searches the subtree like FindNode, but by camera. The type is tested along with the ID, so
    // only a camera node can be the answer.
    IQZMapNodePtr DoFindCameraNode(const TGUID& cameraID) override {
        if (Type == mntCamera && Camera == cameraID) return shared_from_this();
        for (auto& child : Children)
            if (auto hit = child->FindCameraNode(cameraID)) return hit;
        return nullptr;
    }
    void DoAddChild(const IQZMapNodePtr&, bool) override {}
    void DoRemoveChild(const IQZMapNodePtr&, bool) override {}
    int64_t DoAddListener(IQZMapNodeListener) override { return 0; }
};

class FakeMap : public IQZMap {
  public:
    explicit FakeMap(IQZMapNodePtr root) : Root(std::move(root)) {}
    // No node in these tests is numbered 99, so the map's ID cannot be mistaken for a node's.
    TGUID GetID() override { return NodeID(99); }
    IQZMapNodePtr GetRootNode() override { return Root; }
    IQZMapNodePtr Root;
};

class FakeMapView : public IQZMovementPathMapView {
  public:
    // Current starts at the node the view was opened at and moves with ShowNodeLevel or when a
    // test writes it. OpenedAt keeps the first value, so a test can still check where the page
    // opened the view.
    void ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node) override {
        Map = map;
        OpenedAt = node;
        Current = node;
    }
    IQZMapPtr GetMap() override { return Map; }
    IQZMapNodePtr GetCurrentNode() override { return Current; }
    // Always succeeds. The refusal for a level that cannot be shown is tested on the adapter
    // further down.
    bool ShowNodeLevel(const IQZMapNodePtr& node) override {
        Level = node;
        Current = node;
        return true;
    }
    // The count tells a view whose camera was never set from one that was set to zero vectors,
    // which are also the starting values of Eye and Target.
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) override {
        Eye = eye;
        Target = target;
        ++CameraSets;
    }
    IQZMapPtr Map;
    IQZMapNodePtr OpenedAt, Current, Level;
    D3DXVECTOR3 Eye{0, 0, 0}, Target{0, 0, 0};
    int CameraSets = 0;
};

struct FakeCamera {
    std::string Name, ProductName;
};

// The page with its own cameras; views fetch nothing, a chosen camera's view raises.
class TestPage : public TQZMovementPathFrame {
  public:
    using TQZMovementPathFrame::RunQuery;
    using TQZMovementPathFrame::TQZMovementPathFrame;
    // Asked before the registry, so an entry here also replaces what the registry says about the
    // same camera.
    std::map<TGUID, FakeCamera, GuidLess> Cameras;
    bool UseRegistry = false;

  protected:
    // Cameras the page's own list does not hold are the camera registry's, with no list at all.
    bool FindCamera(const TGUID& cameraID, std::string& name, std::string& productName) override {
        // With UseRegistry off, a camera missing from the list is reported as not found and both
        // output strings stay as they were. Camera 5 of the page tests takes this path.
        const auto it = Cameras.find(cameraID);
        if (it == Cameras.end())
            return UseRegistry && TQZMovementPathFrame::FindCamera(cameraID, name, productName);
        name = it->second.Name;
        productName = it->second.ProductName;
        return true;
    }
};

// The tolerance of 0.001 covers float arithmetic and the rounding of the hand-computed values to
// five decimals. The label names the failing vector or case.
void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-3) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3) << what;
    EXPECT_NEAR(got.z, want.z, 1e-3) << what;
}

// Holds a page whose surroundings are all lambdas on this fixture. A test selects rows, runs a
// query and switches tabs; the page calls back into ShowView, ViewTexture and the map services,
// and these write what they were asked into shown, views, released and projections for the test to
// compare. Everything runs on the test's thread except the SiteChanged calls of the disconnect
// test.
class MovementPathPage : public ::testing::Test {
  protected:
    // Declared first and so destroyed last, after the page and the members that the installed
    // services refer to.
    TQZTestInstalls m_installs;
    void SetUp() override {
        InitializeQZLibException();
        // A query is refused when the movement path flag is missing from this global, so each test
        // starts with all flags set, whatever the machine's video card offers.
        DirectXFunctions = AllDirectXFunctions;
        // Root -> floor -> cameras 1 and 2; camera 6's node hangs outside the first map.
        root = std::make_shared<FakeNode>(NodeID(0), mntRoot);
        // Only cameras 1 and 2 are given a node. A search from this root for camera 6 finds
        // nothing, which is what the map tests rely on.
        floor = FakeNode::Add(root, NodeID(1), mntFloor);
        node1 = FakeNode::Add(floor, NodeID(2), mntCamera, CameraID(1));
        node2 = FakeNode::Add(floor, NodeID(3), mntCamera, CameraID(2));
        map = std::make_shared<FakeMap>(root);
        TQZMovementPathMapServices services;
        // Reads mapCount at the time of the call, so a test can take the maps away after SetUp by
        // setting it to 0.
        services.GetMapCount = [this] { return mapCount; };
        services.GetMap = [this](int32_t index) -> IQZMapPtr { return index == 0 ? map : nullptr; };
        // The page does not exist yet when this is installed; the lambda looks it up when called.
        // Views are also kept in the fixture, so a test can inspect one after the page has let go
        // of it.
        services.CreateMapView = [this](TQZScreenPanel* panel, TQZDirectX*, const TQZFloatRect&) {
            EXPECT_EQ(panel, page->MapPanel);
            views.push_back(std::make_shared<FakeMapView>());
            return views.back();
        };
        services.ReleaseMapView = [this](const IQZMovementPathMapViewPtr& view) { released.push_back(view); };
        // Holds the last setting for each node, since a later call overwrites the earlier one. A
        // node the page never touched has no entry at all, so comparing the whole map also catches
        // projections that should not be there.
        services.SetNodeProjection = [this](const IQZMapNodePtr& node, int32_t texture, bool enabled) {
            projections[node->GetID()] = {texture, enabled};
        };
        // Comes before the new services are set, so that the ones to be put back are those from
        // before the test.
        m_installs.Keep(&MovementPathMapServices, &SetMovementPathMapServices);
        SetMovementPathMapServices(services);

        page.reset(CreateControlFrame<TestPage>(nullptr, "&Movement Path"));
        page->resize(800, 600);
        // Cameras 1, 2 and 6 are the ones that get tabs in the tests, and 3 and 4 lead to the
        // warning. Camera 5 is left out on purpose: it gets a row below, but FindCamera does not
        // know it.
        page->Cameras = {{CameraID(1), {"Retail 1", "KCR-100R"}},
                         {CameraID(2), {"Retail 2", "KCR-200R"}},
                         {CameraID(3), {"Basic", "KCR-100B"}},
                         {CameraID(4), {"Foreign", "ACME 5"}},
                         {CameraID(6), {"Elsewhere", "KCR-300R"}}};
        // Rows are added in ascending order, and that tree order, not the order of selection,
        // decides the order of tabs and views.
        for (int n : {1, 2, 3, 4, 5, 6})
            rows[n] = page->AddCameraRow(CameraID(n), "row", "");
        // Stands in for the fetching and drawing of a view. The camera is noted before the
        // exception is thrown, so shown includes a camera whose view raised.
        page->ShowView = [this](TQZMovementPathImageFrame*, const IQZSiteConnectionPtr&, const TGUID& camera,
                                TUTCTime start, TUTCTime end) {
            EXPECT_EQ(start, params.StartTime);
            EXPECT_EQ(end, params.EndTime);
            shown.push_back(camera);
            if (camera == failOn) throw std::runtime_error("view failed");
        };
        // The texture number tells which tab the view belongs to: the first camera tab gives 10,
        // the second 11. A view the page does not list gives -7, which would stand out in
        // projections.
        page->ViewTexture = [this](TQZMovementPathImageFrame* view) {
            for (size_t i = 0; i < page->Views.size(); ++i)
                if (page->Views[i].second == view) return int32_t(10 + i);
            return -7;
        };
        params.StartTime = 1000000;
        params.EndTime = 4600000;
    }
    // The page goes first, while every member its callbacks use is still alive, including rows and
    // params, which are declared after it. The flags are set again because a FAIL() in the refusal
    // test returns with one of them cleared.
    void TearDown() override {
        page.reset();
        DirectXFunctions = AllDirectXFunctions;
    }
    // Replaces the selection instead of adding to it. The numbers must be 1 to 6: for another one,
    // rows[n] would insert a null row and pass it to the tree.
    void Select(const std::vector<int>& cameras) {
        for (auto& [n, row] : rows)
            page->CamerasVST->SetSelected(row, false);
        for (int n : cameras)
            page->CamerasVST->SetSelected(rows[n], true);
    }
    // Runs without a site connection, which is enough because ShowView is replaced. The query
    // pointer must stay null, as the page shows its result in its own tabs and hands nothing back.
    // When RunQuery throws, the exception passes through to the test.
    void Query() {
        IQZEventQueryPtr query;
        page->RunQuery(params, nullptr, query);
        EXPECT_EQ(query, nullptr);
    }
    // Gives an empty list both without a page control and for one without tabs, so tests that care
    // about the difference check PageControl as well.
    std::vector<std::string> Tabs() {
        std::vector<std::string> tabs;
        if (page->PageControl)
            for (int i = 0; i < page->PageControl->count(); ++i)
                tabs.push_back(page->PageControl->tabText(i).toStdString());
        return tabs;
    }
    // Needs at least one created view, since back() on an empty vector is undefined. The static
    // cast holds because CreateMapView above puts nothing but FakeMapView objects into views.
    FakeMapView& LastView() { return *std::static_pointer_cast<FakeMapView>(views.back()); }

    MessageBoxScript boxes;
    std::shared_ptr<FakeNode> root, floor, node1, node2;
    std::shared_ptr<FakeMap> map;
    int32_t mapCount = 1;
    std::vector<IQZMovementPathMapViewPtr> views, released;
    Projections projections;
    std::unique_ptr<TestPage> page;
    std::map<int, PVirtualNode> rows;
    std::vector<TGUID> shown;
    TGUID failOn{};
    TQZEventQueryParams params;
};

// One good query sets up a result, then two refused ones must leave it alone. Both conditions have
// to be checked before the old tabs are dropped: the same control pointer shows that nothing was
// rebuilt, and the single entry in shown that no refused query reached a view.
TEST_F(MovementPathPage, RefusalsKeepThePreviousResult) {
    Select({1});
    Query();
    QTabWidget* result = page->PageControl;
    ASSERT_NE(result, nullptr);
    // Clears just the one flag, so the refusal must come from this flag and not from a card
    // without any functions.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfMovementPath);
    try {
        Query();
        FAIL() << "no refusal";
    } catch (const EQZMovementPathEvents& e) {
        EXPECT_STREQ(e.what(), "Rendering movement path is not available,\n\rbecause your videocard does not "
                               "meet,\n\rthe minimal system requirement.");
    }
    DirectXFunctions = AllDirectXFunctions;
    // The flags are complete again at this point; otherwise the first refusal would hide the one
    // for the empty selection.
    Select({});
    try {
        Query();
        FAIL() << "no refusal";
    } catch (const EQZMovementPathEvents& e) {
        EXPECT_STREQ(e.what(), "You have to select a camera.");
    }
    EXPECT_EQ(page->PageControl, result);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Retail 1", "Map"}));
    EXPECT_EQ(shown.size(), 1u);
}

// The cases run on one page, one after the other, so their order counts: the first starts without
// any result and must leave none, the second builds tabs, and the third must replace them rather
// than add to them.
TEST_F(MovementPathPage, OnlyRetailCamerasGetTabsAndOneWarningCoversTheOthers) {
    struct Case {
        std::vector<int> Selected; // a list of its own: an initializer list's array ends with the statement
        std::vector<std::string> Tabs;
        bool Warning;
    };
    const std::vector<Case> cases{
        {{3, 4}, {}, true},                               // only unsupported: no page control
        {{1, 3, 4, 5}, {"Retail 1", "Map"}, true},        // 5 is unknown: skipped silently
        {{2, 1}, {"Retail 1", "Retail 2", "Map"}, false}, // tree order
    };
    for (const Case& c : cases) {
        // Boxes pile up over the cases, so they are cleared to count those of one query. Two
        // unsupported cameras in a selection must still give a single box.
        boxes.Boxes.clear();
        Select(c.Selected);
        Query();
        EXPECT_EQ(Tabs(), c.Tabs);
        EXPECT_EQ(page->PageControl == nullptr, c.Tabs.empty());
        // An assertion that ends the test, because Boxes[0] is read right after it.
        ASSERT_EQ(boxes.Boxes.size(), c.Warning ? 1u : 0u);
        if (c.Warning) {
            EXPECT_EQ(boxes.Boxes[0].Type, mtWarning);
            EXPECT_EQ(boxes.Boxes[0].Text,
                      "Movement path generation supported on Quorvane Retail Camera only.");
        }
        if (page->PageControl) {
            // Asks whether the control would be visible if the page were. isVisible() would also
            // need the page itself to be on screen.
            EXPECT_TRUE(page->PageControl->isVisibleTo(page.get()));
            EXPECT_EQ(page->PageControl->currentIndex(), 0);
        }
    }
    EXPECT_TRUE(views.empty()); // the first tab is shown: no map view yet
}

TEST_F(MovementPathPage, AViewThatRaisesEndsTheLoopButTheTabsAndTheWarningStay) {
    // Tree order 1, 2, 3 (unsupported), 6 (raises), 4 is not selected.
    failOn = CameraID(6);
    // Camera 3 is there to cause the warning, so the one box counted below shows that the
    // exception did not swallow it. Camera 6 has its tab although its view failed.
    Select({1, 2, 3, 6});
    EXPECT_THROW(Query(), std::runtime_error);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Retail 1", "Retail 2", "Elsewhere", "Map"}));
    EXPECT_EQ(shown, (std::vector<TGUID>{CameraID(1), CameraID(2), CameraID(6)}));
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    // The exception leaves RunQuery early, and the working form must be gone on that path too, or
    // it would stay in front of the program.
    EXPECT_EQ(WorkingForm(), nullptr);
    // Raising on the only camera: its tab was built and stays.
    failOn = CameraID(1);
    Select({1});
    // This query also replaces the four tabs of the failed one before it, so a failure does not
    // block later queries.
    EXPECT_THROW(Query(), std::runtime_error);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Retail 1", "Map"}));
    EXPECT_EQ(WorkingForm(), nullptr);
}

// Without a map there are just the two camera tabs. Switching to the second and back shows that a
// change of tab alone does not create a map view.
TEST_F(MovementPathPage, WithoutMapsNoMapTabAndNoMapView) {
    mapCount = 0;
    Select({1, 2});
    Query();
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Retail 1", "Retail 2"}));
    page->PageControl->setCurrentIndex(1);
    page->PageControl->setCurrentIndex(0);
    EXPECT_TRUE(views.empty());
}

// Follows one result through map tab, camera tab, map tab and a new query. Each time the map tab
// is left, or its result dropped, the current view is released: released grows to 1 at the camera
// tab and to 2 at the second query, while views holds one new view for each opening.
TEST_F(MovementPathPage, TheMapTabProjectsEveryCameraAndReopensWhereItWasLeft) {
    Select({1, 2, 6});
    Query();
    ASSERT_EQ(Tabs().size(), 4u);
    // Tabs 0 to 2 are the cameras 1, 2 and 6, so the map tab is number 3.
    page->PageControl->setCurrentIndex(3);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(LastView().Map, map);
    // Nothing has been shown on a map before, so there is no node to reopen at.
    EXPECT_EQ(LastView().OpenedAt, nullptr);
    // Textures by tab; camera 6 has no node under the first map's root.
    EXPECT_EQ(projections, (Projections{{NodeID(2), {10, true}}, {NodeID(3), {11, true}}}));
    EXPECT_EQ(LastView().CameraSets, 0); // two cameras: the view keeps its own viewpoint
    SaveWidgetPng(page.get(), "movement-path-map-tab");
    // A camera tab releases the view and resets the projections.
    LastView().Current = floor;
    page->PageControl->setCurrentIndex(1);
    EXPECT_EQ(released, views);
    EXPECT_EQ(page->MapView, nullptr);
    // The saved node comes from the view's current node at the moment of release. The view was
    // opened at null, so floor can only have come from the value written above.
    EXPECT_EQ(page->SavedNode, floor);
    EXPECT_EQ(projections, (Projections{{NodeID(2), {-1, false}}, {NodeID(3), {-1, false}}}));
    // A new view each time, opening at the node last shown.
    page->PageControl->setCurrentIndex(3);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(LastView().OpenedAt, floor);
    // A new query drops the result and releases the view; the saved node stays.
    Select({1});
    Query();
    // The map tab was in front when the query ran, so dropping the old result had to release the
    // second view too.
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(page->SavedNode, floor);
}

// With a single camera on the map the page shows the level of the node's parent and sets the
// viewpoint from the node's rotation and position. The numbers are those of the "pitch" case of
// HandComputedVectors.
TEST_F(MovementPathPage, OneCameraMovesTheEyeNextToItsNode) {
    node1->Rotation = {float(std::numbers::pi / 4), 0, 0};
    node1->Position = {0, 10, 0};
    Select({1});
    Query();
    page->PageControl->setCurrentIndex(1);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(LastView().Level, floor);
    ASSERT_EQ(LastView().CameraSets, 1);
    ExpectNear(LastView().Eye, {2, 7.87868f, 2.12132f}, "eye");
    ExpectNear(LastView().Target, {0, 0, 10}, "target");
    // Only camera 6, whose node is not under the first map's root: nothing is projected, nothing moves.
    Select({6});
    Query();
    // Removes the entries left by the first camera, including the reset ones from its release, so
    // an empty map below means that the second map tab set nothing.
    projections.clear();
    page->PageControl->setCurrentIndex(1);
    EXPECT_TRUE(projections.empty());
    // LastView() is the new view with counters at zero. If no new view had been made, this would
    // find the old one with a count of 1 and fail.
    EXPECT_EQ(LastView().CameraSets, 0);
    EXPECT_EQ(LastView().Level, nullptr);
}

// The target is where the look from the position meets the plane y = 0, against the direction of
// D. The eye goes 3 units from the position towards the target and 2 units sideways. For "pitch",
// 3 * 0.70711 = 2.12132, so (0, 10, 0) becomes (0, 7.87868, 2.12132), and the side step makes x 2.
// The look in "parallel" never meets the plane, so the function returns false.
TEST(MovementPathViewPosition, HandComputedVectors) {
    struct Case {
        const char* Name;
        D3DXVECTOR3 Rotation, Position;
        bool Set;
        D3DXVECTOR3 Eye, Target;
    };
    const float pi = std::numbers::pi_v<float>;
    const std::vector<Case> cases{
        // Pitch 45 degrees: D = (0, 70710.7, -70710.7).
        {"pitch", {pi / 4, 0, 0}, {0, 10, 0}, true, {2, 7.87868f, 2.12132f}, {0, 0, 10}},
        // Yaw 90, pitch 45, roll 0.3 (roll leaves the look): D = (-70710.7, 70710.7, 0).
        {"yaw pitch roll", {pi / 4, pi / 2, 0.3f}, {5, 4, 1}, true, {7.12132f, 1.87868f, -1}, {9, 0, 1}},
        // Pitch 90: D points straight up, has no side, and the eye steps 2 along x.
        {"vertical", {pi / 2, 0, 0}, {1, 6, 2}, true, {3, 3, 2}, {1, 0, 2}},
        // A look parallel to the ground meets it nowhere.
        {"parallel", {0, 1.2f, 0}, {0, 3, 0}, false, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so the zero vectors expected for "parallel" show that a false
        // return leaves both outputs untouched.
        D3DXVECTOR3 eye{0, 0, 0}, target{0, 0, 0};
        EXPECT_EQ(MovementPathViewPosition(c.Rotation, c.Position, eye, target), c.Set) << c.Name;
        ExpectNear(eye, c.Eye, c.Name);
        ExpectNear(target, c.Target, c.Name);
    }
}

// SiteChanged is called from other threads, but the widgets may be changed on the UI thread only,
// so the page has to queue the work. State 1 leaves the result standing even after the events have
// run; state 3 drops it.
TEST_F(MovementPathPage, ADisconnectingSiteDropsTheResultOnTheUIThread) {
    Select({1, 2});
    Query();
    page->PageControl->setCurrentIndex(2);
    // Gives the view a current node, so that an ordinary release would save it. The null SavedNode
    // below then shows that a disconnect forgets the node, unlike a new query, which keeps it.
    LastView().Current = node1;
    std::thread([this] { page->SiteChanged(NodeID(50), 1); }).join();
    QCoreApplication::processEvents();
    EXPECT_NE(page->PageControl, nullptr);
    // The thread has ended before the next line, so the call is already queued there, and the
    // result still stands because this thread has not processed events since.
    std::thread([this] { page->SiteChanged(NodeID(50), 3); }).join();
    EXPECT_NE(page->PageControl, nullptr); // queued, not yet run
    // Lets the queued call run on this thread. Its return value is not needed, because the next
    // line checks the same condition.
    qztest::WaitServing([&] { return page->PageControl == nullptr; });
    EXPECT_EQ(page->PageControl, nullptr);
    EXPECT_EQ(page->SavedNode, nullptr);
    EXPECT_EQ(page->MapView, nullptr);
    EXPECT_EQ(released.size(), 1u);
}

// Deactivation goes back to tab 0, which releases the map view just as a click on a camera tab
// would. The result is kept: all three tabs are still there afterwards.
TEST_F(MovementPathPage, DeactivationShowsTheFirstTabAndReleasesTheMapView) {
    Select({1, 2});
    Query();
    page->PageControl->setCurrentIndex(2);
    ASSERT_NE(page->MapView, nullptr);
    page->DoDeactivate();
    EXPECT_EQ(page->PageControl->currentIndex(), 0);
    EXPECT_EQ(page->MapView, nullptr);
    EXPECT_EQ(Tabs().size(), 3u);
    // Had the node never been projected, operator[] would insert the pair (0, false), which
    // differs from (-1, false), so a missing reset still fails here.
    EXPECT_EQ(projections[NodeID(2)], std::make_pair(-1, false));
    // Without a result it does nothing harmful.
    mapCount = 0;
    // Camera 3 alone yields no tabs and so no page control, and DoDeactivate has to cope with the
    // null pointer.
    Select({3});
    Query();
    page->DoDeactivate();
    EXPECT_EQ(page->PageControl, nullptr);
}

// The adapter over a map view of the maps' own shape: the view's node renderer is looked for before the
// level changes, and the release gets the view's own renderer back.
struct FakeRenderer {
    // Takes the concrete map type, not IQZMapPtr, so the adapter has to convert the interface
    // pointer it is given to the map type it was instantiated with.
    void ShowMap(const std::shared_ptr<FakeMap>& map, const IQZMapNodePtr& node) {
        Map = map;
        Node = node;
    }
    IQZMapPtr GetMap() { return Map; }
    IQZMapNodePtr GetCurrentNode() { return Node; }
    // The value 7 marks the renderer found here; seeing it in Level proves that the result of the
    // search was passed on. While Drawn is null, a real node finds nothing.
    std::shared_ptr<int> FindNodeRenderer(const IQZMapNodePtr& node) {
        return node == Drawn ? std::make_shared<int>(7) : nullptr;
    }
    // Dereferences without a check, so the adapter must not come here with the null of a failed
    // search.
    void SetCurrentNodeRenderer(const std::shared_ptr<int>& renderer) { Level = *renderer; }
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3&) { Eye = eye; }
    std::shared_ptr<FakeMap> Map;
    IQZMapNodePtr Node, Drawn;
    int Level = 0;
    D3DXVECTOR3 Eye{0, 0, 0};
};

TEST(MovementPathMapViewAdapter, ForwardsToTheMapsOwnView) {
    auto renderer = std::make_shared<FakeRenderer>();
    std::shared_ptr<FakeRenderer> releasedRenderer;
    // Declared after renderer and releasedRenderer, which the installed lambdas capture by
    // reference, so it is destroyed before them.
    TQZTestInstalls installs;
    installs.Add(InstallMovementPathMapView<std::shared_ptr<FakeRenderer>, std::shared_ptr<FakeMap>>(
        [&](TQZScreenPanel*, TQZDirectX*, const TQZFloatRect&) { return renderer; },
        [&](const std::shared_ptr<FakeRenderer>& r) { releasedRenderer = r; }));
    const IQZMovementPathMapViewPtr view = MovementPathMapServices().CreateMapView(nullptr, nullptr, {});
    ASSERT_NE(view, nullptr);
    auto root = std::make_shared<FakeNode>(NodeID(0), mntRoot);
    auto floor = FakeNode::Add(root, NodeID(1), mntFloor);
    auto map = std::make_shared<FakeMap>(root);
    view->ShowMap(map, floor);
    EXPECT_EQ(view->GetMap(), map);
    EXPECT_EQ(view->GetCurrentNode(), floor);
    EXPECT_FALSE(view->ShowNodeLevel(floor)); // nothing drawn for it
    // From here on the search succeeds for floor, and the same call that was refused a line
    // earlier must now change the level.
    renderer->Drawn = floor;
    EXPECT_TRUE(view->ShowNodeLevel(floor));
    EXPECT_EQ(renderer->Level, 7);
    view->SetCamera({1, 2, 3}, {0, 0, 0});
    EXPECT_EQ(renderer->Eye.y, 2);
    MovementPathMapServices().ReleaseMapView(view);
    // The services were handed the wrapper, but the release function must receive the very
    // renderer that the create function returned.
    EXPECT_EQ(releasedRenderer, renderer);
}

// Against the test site: the list holds the site's cameras from the camera registry; the registry's
// cameras carry no retail product name, so only the one the page is told of gets a tab; the site
// disconnecting through the connection manager drops the result.
class MovementPathSite : public ::testing::Test {
  protected:
    // Uses the real program services and registry and replaces only the views. No map services are
    // installed here, so results have camera tabs and nothing else.
    void SetUp() override {
        InitializeQZLibException();
        DirectXFunctions = AllDirectXFunctions;
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        // The cameras arrive some time after the connection is made. Filling the tree before they
        // are in the manager would give an incomplete list.
        ASSERT_TRUE(qztest::WaitServing(
            [] { return ClientCameraMgr() && ClientCameraMgr()->GetCamera(TestCameraID(4)); }));
        page.reset(CreateControlFrame<TestPage>(nullptr, "&Movement Path"));
        page->UseRegistry = true;
        page->ShowView = [](TQZMovementPathImageFrame*, const IQZSiteConnectionPtr&, const TGUID&, TUTCTime,
                            TUTCTime) {};
    }
    // The page is destroyed while the program's services are still running. TearDown also runs
    // after a failed SetUp, when page is still null, and reset() accepts that.
    void TearDown() override {
        page.reset();
        EndProgram(services);
    }
    // Declared first and so destroyed last, which keeps the site alive until the connection and
    // the services are gone.
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    MessageBoxScript boxes;
    std::unique_ptr<TestPage> page;
};

TEST_F(MovementPathSite, TheSitesCamerasAreListedAndOnlyRetailCamerasQueried) {
    page->FillDetectorTree(connection);
    std::vector<std::string> names;
    std::vector<PVirtualNode> rows;
    for (PVirtualNode node = page->CamerasVST->GetFirst(); node; node = page->CamerasVST->GetNext(node)) {
        const auto* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Kind, 5);
        std::string text;
        // Calls the tree's text handler directly, which gives the text of a row without painting
        // it.
        page->CamerasVST->OnGetText(page->CamerasVST, node, 0, text);
        names.push_back(text);
        rows.push_back(node);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Entrance", "Parking", "Dome", "Storage"}));
    // Parking is answered from this list, the other three by the registry through UseRegistry.
    // That makes three tabs, and Storage accounts for the one warning.
    page->Cameras = {{TestCameraID(2), {"Parking", "KCR-500R"}}};
    for (PVirtualNode row : rows)
        page->CamerasVST->SetSelected(row, true);
    TQZEventQueryParams params;
    params.StartTime = 1000000;
    params.EndTime = 2000000;
    IQZEventQueryPtr query;
    page->RunQuery(params, connection, query);
    ASSERT_NE(page->PageControl, nullptr);
    // The test site's Entrance and Dome are retail cameras, Parking is made one here, Storage is not; no maps
    // installed: no map tab.
    ASSERT_EQ(page->PageControl->count(), 3);
    EXPECT_EQ(page->PageControl->tabText(0).toStdString(), "Entrance");
    EXPECT_EQ(page->PageControl->tabText(1).toStdString(), "Parking");
    EXPECT_EQ(page->PageControl->tabText(2).toStdString(), "Dome");
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Movement path generation supported on Quorvane Retail Camera only.");
    SaveWidgetPng(page.get(), "movement-path-site");

    GetConnectionManager()->DisconnectSiteConnection(connection);
    // The page is not told within the disconnect call, so the events have to be served until the
    // result is gone.
    EXPECT_TRUE(qztest::WaitServing([this] { return page->PageControl == nullptr; }));
}

} // namespace

} // namespace QZMovementPathFrame_test
