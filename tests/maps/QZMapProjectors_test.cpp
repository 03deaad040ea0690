// Tracked figures on the map: the kinds table and unknown types, the least-squares fit and the direction
// rules (oldest to newest, the flipped fit for motion along Z, singular fits giving way), the ground point
// from the box's bottom centre or centre and the 250 ms mean on an injected tick, removal after 500 ms (last
// first, with NotifyRemoved) and the followed PTZ camera's return timer, automatic following of tracked
// objects only (posted to the UI thread, never run on the delivery thread), the selection near the mouse
// among figures a PTZ camera can see, the figures' models queued with their scaling and icon, and the camera
// renderer's projector switched by ProjectTracker; the test server's map tracker script through the tracker
// kind and a real camera's ground picking.
#include "maps/nodes/QZMapProjectors.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZTrackerInfo.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/NullMap.h"
#include "tests/maps/NullRendererHost.h"
#include "video/core/QZMotionInfo.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestMapTracker.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/support/QZTestWait.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapProjectors_test {
namespace {

const TGUID kMapID = NameToGUID("{7C7C0001-0000-4000-8000-000000000001}");
constexpr double kPi = std::numbers::pi;
// One virtual unit is one pixel in pictures of this size.
const QSize kImage(16384, 16384);

// ---- fakes

class FakeMap : public TNullMap {
  public:
    FakeMap() : TNullMap(kMapID) {}
};

// The local store as the nodes see it: the site's picture.
class FakeNodeManager : public IQZMapNodeManager {
  public:
    bool UpdateNode(const TGUID&, const TQZMapNodePtr&) override { return true; }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID& itemID) override {
        return itemID == ImageID ? Image : nullptr;
    }
    TGUID ImageID{};
    IQZMapStoreItemPtr Image;
};

// A model of a box 2 wide, 4 high and 1 deep.
class FakeModel : public IQZMapModelRenderer {
  public:
    FakeModel() : Mesh(GUID_NULL, "figure", mstCamera) {}
    TQZDirectX* GetDirectX() const override { return nullptr; }
    IQZMapStoreItemPtr GetItem() const override { return nullptr; }
    IQZMapModelPtr GetModel() const override { return nullptr; }
    TQZMapMeshType GetCategory() const override { return mstCamera; }
    bool Intersect(const D3DXVECTOR3&, const D3DXVECTOR3&, D3DXVECTOR3&) override { return false; }
    void GetBoundingBox(const D3DXMATRIX&, D3DXVECTOR3& min, D3DXVECTOR3& max) override {
        min = {-1, 0, -0.5f}, max = {1, 4, 0.5f};
    }
    HRESULT Render(const D3DXVECTOR3&, const D3DXVECTOR3&, bool, bool, uint32_t) override { return 0; }
    const CDXUTMesh& GetMesh() const override { return Mesh; }
    CDXUTMesh Mesh;
};

class FakeItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool,
                                               TQZMapStoreType type, TQZDirectX*) override {
        if (type == stImage) return Image;
        Asked.push_back(itemID);
        if (!Loaded || mapID != kMapID || type != stModel) return nullptr;
        return Model;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    bool Loaded = true;
    std::shared_ptr<FakeModel> Model = std::make_shared<FakeModel>();
    std::vector<TGUID> Asked;
    // The site's picture (nil: none shown).
    IQZMapImageRendererPtr Image;
};

// The map view as the projector sees it: the queued models.
class FakeView : public TNullRendererHost {
  public:
    struct TQueued {
        TGUID Model;
        D3DXMATRIX World;
        float Scale;
        TQZMapCaptionData Caption;
        bool Highlight;
    };
    FakeView() {
        TextureBase = 100;
        Map = Nodes;
    }
    void AddMeshWithCaption(const TGUID& model, const D3DXMATRIX& world, float scale,
                            const TQZMapCaptionData& caption, bool highlight) override {
        Queued.push_back({model, world, scale, caption, highlight});
    }
    std::shared_ptr<FakeMap> Nodes = std::make_shared<FakeMap>(); // the map, as its nodes' host
    std::vector<TQueued> Queued;
};

// The PTZ camera's return timer, fired by nobody: what it was started with.
struct TTimerState {
    int32_t IntervalMs = 0;
    bool Running = false;
};
class FakeTimer : public IQZCallTimer {
  public:
    explicit FakeTimer(std::shared_ptr<TTimerState> state) : State(std::move(state)) {}
    void Start(int32_t intervalMs, std::function<void()>) override {
        State->IntervalMs = intervalMs;
        State->Running = true;
    }
    void Stop() override { State->Running = false; }
    bool IsRunning() const override { return State->Running; }
    std::shared_ptr<TTimerState> State;
};

// One frame's tracker information: the objects as the tracker record gives them.
class FakeTrackerInfo : public IQZMotionInfo {
  public:
    IQZDataPtr GetData() override { return nullptr; }
    int32_t GetFigureCount() override { return int32_t(Objects.size()); }
    TQZFigure* GetFigure(int32_t index) override { return Objects[size_t(index)].get(); }
    std::vector<std::unique_ptr<TQZFigure>> Objects;
};

// An object whose box's bottom centre is seen at ground point (x, z) and whose centre 1 unit farther on Z
// (the fake picker maps picture pixels to ground units by 1/100).
struct TObject {
    int64_t ID;
    std::string Type;
    bool Tracked;
    float X, Z;
};
std::shared_ptr<FakeTrackerInfo> Info(std::initializer_list<TObject> objects) {
    auto info = std::make_shared<FakeTrackerInfo>();
    for (const TObject& o : objects) {
        auto figure = std::make_unique<TQZFigure>(nullptr, "ID");
        figure->ID = o.ID;
        figure->ObjectType = o.Type;
        figure->Tracked = o.Tracked;
        const int32_t cx = int32_t(std::lround(o.X * 100)), bottom = int32_t(std::lround(o.Z * 100));
        figure->BoundingBox = {cx - 50, bottom - 200, cx + 50, bottom};
        info->Objects.push_back(std::move(figure));
    }
    return info;
}

TQZMapPTZCalibration Calibration(double viewDistance) {
    TQZMapPTZCalibration c;
    c.Valid = true;
    c.Zoom = 30;
    c.Direction = D3DXVECTOR3(0, 0, 1);
    c.ViewDistance = viewDistance;
    return c;
}

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-3f) {
    if (std::fabs(got.x - want.x) < tolerance && std::fabs(got.y - want.y) < tolerance &&
        std::fabs(got.z - want.z) < tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ")";
}

// A site (10 picture units a metre) with a camera at the origin and a PTZ camera at (1000, 10, 0) that sees
// 50 m (500 units) around it, their renderers in a fake view, and the camera's projector on a manual tick,
// a fake ground picker and a queue of calls for the UI thread.
class ProjectorTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapProjectors());
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(Manager);
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
        Manager->ImageID = CreateNewGUID();
        auto image = std::make_shared<TQZMapImage>();
        TQZMapImageInfo info;
        info.Valid = true;
        info.PixelAspect = 10;
        image->SetImageInfo(info);
        Manager->Image = image;
        Site = CreateMapNodeSite(View->Nodes, D3DXVECTOR3(0, 0, 0), GUID_NULL, "Yard");
        Site->SetImages({CreateMapImageData(Manager->ImageID, info)});
        Camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(
            CreateMapNodeCamera(View->Nodes, CreateNewGUID(), CreateNewGUID(), GUID_NULL, {0, 10, 0}));
        Site->AddChild(Camera, false);
        IQZDataPtr cameraData = CreateQZData();
        IQZDataPtr stored;
        WriteMapPTZCalibration(Calibration(50), stored);
        cameraData->SetQZData("PTZCalibration", stored);
        IQZDataPtr record = BuildNodeCreateData(mntCamera, D3DXVECTOR3(1000, 10, 0), "PTZ", TGUID{});
        record->GetQZData("NodeData")->SetGUID("ID", CreateNewGUID());
        record->GetQZData("NodeData")->SetQZData("CameraData", cameraData);
        PTZ = TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(View->Nodes, record);
        PTZ->SetHasPTZPosition(true);
        PTZ->UpdatePTZPosition(true, 0, 0, 30);
        PTZ->SetReturnTimer(std::make_unique<FakeTimer>(ReturnTimer));
        Site->AddChild(PTZ, false);
        SiteRenderer = Site->CreateRenderers(View);
        ASSERT_NE(SiteRenderer, nullptr);
        for (int32_t i = 0; i < SiteRenderer->GetChildRendererCount(); ++i) {
            IQZMapNodeRendererPtr child = SiteRenderer->GetChildRenderer(i);
            if (child->GetNode() == Camera)
                CameraRenderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(child);
            if (child->GetNode() == PTZ)
                PTZRenderer = std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(child);
        }
        ASSERT_NE(CameraRenderer, nullptr);
        ASSERT_NE(PTZRenderer, nullptr);
        Projector = CreateTrackerInfoProjector(View, CameraRenderer);
        Projector->SetTickSource([this] { return Now; });
        Projector->SetUIPoster([this](std::function<void()> call) { Posted.push_back(std::move(call)); });
        Projector->SetGroundPicker(
            [this](const D3DXVECTOR2& size, const D3DXVECTOR2& point, D3DXVECTOR3& ground) {
                Picked.push_back(point);
                if (!PickerWorks || size.x != float(kImage.width())) return false;
                ground = {point.x / 100, 0, point.y / 100};
                return true;
            });
    }
    void TearDown() override {
        if (Projector) Projector->Clear();
        RunPosted();
        PTZ->FollowFigure(nullptr, {0, 0, 0}, 0);
        Projector.reset();
        if (SiteRenderer) SiteRenderer->SetParentRenderer(nullptr);
        SiteRenderer.reset();
        m_installs.Undo();
        // A test that registered detector kinds leaves none behind for the other files of the program.
        DoneMotionInfoClassLists();
    }
    void Frame(std::initializer_list<TObject> objects) { Projector->Update(kImage, Info(objects)); }
    int RunPosted() {
        int count = 0;
        while (!Posted.empty()) {
            auto call = std::move(Posted.front());
            Posted.pop_front();
            call();
            ++count;
        }
        return count;
    }
    void SetAutoTrack(bool on) {
        TQZMapCameraSettings settings = PTZ->GetSettings();
        settings.AutoTrack = on;
        PTZ->SetSettings(settings);
    }

    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    std::shared_ptr<FakeNodeManager> Manager = std::make_shared<FakeNodeManager>();
    std::shared_ptr<FakeItems> Items = std::make_shared<FakeItems>();
    std::shared_ptr<TTimerState> ReturnTimer = std::make_shared<TTimerState>();
    TQZMapNodePtr Site;
    TQZMapNodeCameraPtr Camera;
    TQZMapNodePTZCameraPtr PTZ;
    IQZMapNodeRendererPtr SiteRenderer;
    TQZMapNodeCameraRendererPtr CameraRenderer;
    TQZMapNodePTZCameraRendererPtr PTZRenderer;
    TQZTrackerInfoProjectorPtr Projector;
    int64_t Now = 10000;
    bool PickerWorks = true;
    std::vector<D3DXVECTOR2> Picked;
    std::deque<std::function<void()>> Posted;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Kinds and fits

TEST(QZMapProjectorsTest, KindsComeFromTheExactTypeTextAndAnythingElseIsAPerson) {
    const TGUID human = NameToGUID("{118B7AF8-FBC4-489C-8587-8576A1099C4F}");
    struct TRow {
        const char* Type;
        int Kind;
        double Size;
        TGUID Model;
    };
    const TRow rows[] = {
        {"Vehicle", 0, 4.5, NameToGUID("{9E977576-ED8D-44B8-8649-3E82DB9ED2EB}")},
        {"Human", 1, 3.5, human},
        {"SmallObject", 2, 2.0, NameToGUID("{05FC3AF6-6D7A-4A57-9ED8-B61A23E435F8}")},
        {"Other", 3, 2.0, NameToGUID("{33DB13D8-2229-4676-B411-5B8213E986D9}")},
        {"", 4, 3.5, human},
        {"human", 4, 3.5, human},
        {"Bicycle", 4, 3.5, human},
        {"Vehicle ", 4, 3.5, human},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Type);
        const uint8_t kind = MapFigureKindOf(row.Type);
        EXPECT_EQ(int(kind), row.Kind);
        EXPECT_DOUBLE_EQ(MapFigureSize(kind), row.Size);
        EXPECT_EQ(MapFigureModel(kind), row.Model);
    }
    // A kind beyond the table reads as the last.
    EXPECT_DOUBLE_EQ(MapFigureSize(200), 3.5);
}

TEST(QZMapProjectorsTest, TheLeastSquareFitSolvesAndReportsSingularEquations) {
    long double a = 0, b = 0;
    // On the line Y = 2 + 3X exactly.
    EXPECT_TRUE(LSF({0, 1, 2, 5}, {2, 5, 8, 17}, a, b));
    EXPECT_NEAR(double(a), 2, 1e-12);
    EXPECT_NEAR(double(b), 3, 1e-12);
    // Least squares through (0, 0), (1, 1), (2, 1): a = 1/6, b = 1/2.
    EXPECT_TRUE(LSF({0, 1, 2}, {0, 1, 1}, a, b));
    EXPECT_NEAR(double(a), 1.0 / 6, 1e-12);
    EXPECT_NEAR(double(b), 0.5, 1e-12);
    // Every X the same, a single point, no point at all: singular.
    EXPECT_FALSE(LSF({3, 3, 3}, {1, 2, 3}, a, b));
    EXPECT_FALSE(LSF({3}, {1}, a, b));
    EXPECT_FALSE(LSF({}, {}, a, b));

    // Three unknowns with a zero first pivot: x = 1, y = 2, z = 3 from rows that only span them together.
    TLeastSquareFit fit(3);
    fit.AddRow({0, 1, 1, 5});
    fit.AddRow({1, 0, 1, 4});
    fit.AddRow({1, 1, 0, 3});
    std::vector<long double> x;
    ASSERT_TRUE(fit.Solve(x));
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(double(x[0]), 1, 1e-12);
    EXPECT_NEAR(double(x[1]), 2, 1e-12);
    EXPECT_NEAR(double(x[2]), 3, 1e-12);
}

TEST(QZMapProjectorsTest, TheDirectionFollowsThePointCountAndTheBetterFit) {
    const float r = float(std::sqrt(0.5));
    struct TRow {
        const char* Case;
        std::vector<D3DXVECTOR3> Points;
        D3DXVECTOR3 Direction;
    };
    const TRow rows[] = {
        {"none", {}, {0, 0, 0}},
        {"one point: none", {{4, 0, 4}}, {0, 0, 0}},
        {"two points: oldest to newest", {{0, 0, 0}, {0, 0, -3}}, {0, 0, -1}},
        {"four points: oldest to newest, the middle ignored",
         {{0, 0, 0}, {5, 0, 5}, {9, 0, -7}, {10, 0, 0}},
         {1, 0, 0}},
        {"along Z only: the flipped fit",
         {{7, 0, 0}, {7, 0, 1}, {7, 0, 2}, {7, 0, 3}, {7, 0, 4}, {7, 0, 5}},
         {0, 0, 1}},
        {"along Z backwards", {{7, 0, 5}, {7, 0, 4}, {7, 0, 3}, {7, 0, 2}, {7, 0, 1}}, {0, 0, -1}},
        {"along X only: the plain fit", {{5, 0, 2}, {4, 0, 2}, {3, 0, 2}, {2, 0, 2}, {1, 0, 2}}, {-1, 0, 0}},
        {"standing still: none", {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}}, {0, 0, 0}},
        {"a noisy diagonal",
         {{0, 0, 0.1f}, {1, 0, 0.9f}, {2, 0, 2.1f}, {3, 0, 2.9f}, {4, 0, 4.1f}, {5, 0, 4.9f}},
         {r, 0, r}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        EXPECT_TRUE(Near(MapFigureDirection(row.Points), row.Direction, 0.02f));
    }
    // Along Z the plain fit has no line; its flipped twin has, with no error.
    const std::vector<D3DXVECTOR3> alongZ = rows[4].Points;
    EXPECT_FALSE(FitGroundLine(alongZ).Valid);
    const TQZMapLineFit flipped = FitGroundLineFlipped(alongZ);
    EXPECT_TRUE(flipped.Valid);
    EXPECT_NEAR(double(flipped.Error), 0, 1e-9);
    EXPECT_TRUE(Near(flipped.S, {7, 0, 0}));
    EXPECT_TRUE(Near(flipped.E, {7, 0, 5}));

    // A zigzag along Z (X alternating 0 and 1): the plain fit lies almost across the path, the flipped one
    // along it with the smaller error, and it wins.
    std::vector<D3DXVECTOR3> zigzag;
    for (int i = 0; i < 8; ++i)
        zigzag.push_back({float(i % 2), 0, float(i)});
    const TQZMapLineFit plain = FitGroundLine(zigzag), swapped = FitGroundLineFlipped(zigzag);
    ASSERT_TRUE(plain.Valid && swapped.Valid);
    EXPECT_GT(plain.Error, swapped.Error);
    // X = 0.5 - 3.5 b' + b' Z with b' = 0.25 / 5.25.
    const double slope = 0.25 / 5.25, length = std::sqrt(slope * slope + 1);
    EXPECT_TRUE(Near(MapFigureDirection(zigzag), {float(slope / length), 0, float(1 / length)}));
}

TEST(QZMapProjectorsTest, TheTurnFacesTheModelsMinusZAlongTheDirection) {
    EXPECT_FLOAT_EQ(MapFigureAngle({0, 0, 0}), 0);
    EXPECT_FLOAT_EQ(MapFigureAngle({0, 0, -1}), 0);
    for (const D3DXVECTOR3& direction : {D3DXVECTOR3{1, 0, 0}, D3DXVECTOR3{-1, 0, 0}, D3DXVECTOR3{0, 0, 1},
                                         D3DXVECTOR3{0.6f, 0, -0.8f}, D3DXVECTOR3{-0.6f, 0, 0.8f}}) {
        D3DXMATRIX rotation;
        D3DXMatrixRotationY(&rotation, MapFigureAngle(direction));
        D3DXVECTOR3 facing;
        D3DXVec3TransformNormal(&facing, D3DXVECTOR3{0, 0, -1}, rotation);
        EXPECT_TRUE(Near(facing, direction)) << direction.x << ", " << direction.z;
    }
}

TEST(QZMapProjectorsTest, AFollowedFigureFarInsideTheViewOnlyZooms) {
    // The footprint's first outline segment along the X axis (its near edge); the figure 3 units wide.
    const D3DXVECTOR3 a{-10, 0.01f, 0}, b{10, 0.01f, 0};
    struct TRow {
        const char* Case;
        bool Instantly;
        int32_t Sensitivity;
        D3DXVECTOR3 Point;
        bool ZoomOnly;
    };
    const TRow rows[] = {
        {"far inside: zoom only", false, 6, {0, 0, 19}, true},
        {"near the edge: turn", false, 6, {0, 0, 17}, false},
        {"exactly at six sizes: turn", false, 6, {0, 0, 18}, false},
        {"behind the edge counts by distance", false, 6, {0, 0, -19}, true},
        {"beyond the segment's ends the line counts", false, 6, {500, 0, 5}, false},
        {"a smaller sensitivity zooms sooner", false, 1, {0, 0, 4}, true},
        {"instantly: always turn", true, 6, {0, 0, 100}, false},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(MapFigureZoomOnly(row.Instantly, row.Sensitivity, a, b, row.Point, 3), row.ZoomOnly)
            << row.Case;
}

// ---------------------------------------------------------------------------------------------------------
// Figures

TEST_F(ProjectorTest, AFigureStandsOnTheBoxBottomAveragedOverTheLast250ms) {
    // Far from the PTZ camera: the defaults (bottom centre).
    for (const auto& [time, x] : {std::pair{10000, 10.0f}, {10100, 20.0f}, {10200, 30.0f}, {10300, 40.0f}}) {
        Now = time;
        Frame({{7, "Human", false, x, 50}});
    }
    std::vector<TQZMapFigurePtr> figures = Projector->GetFigures();
    ASSERT_EQ(figures.size(), 1u);
    TQZMapFigurePtr figure = figures[0];
    EXPECT_EQ(figure->GetObjectID(), 7);
    EXPECT_EQ(int(figure->GetKind()), 1);
    EXPECT_TRUE(figure->HasPosition());
    EXPECT_EQ(figure->GetPTZRenderer(), nullptr);
    EXPECT_EQ(figure->GetLastUpdate(), 10300);
    // The picture point: the bottom centre of the box.
    ASSERT_FALSE(Picked.empty());
    EXPECT_FLOAT_EQ(Picked.back().x, 4000);
    EXPECT_FLOAT_EQ(Picked.back().y, 5000);
    // 10000 is more than 250 ms old: the mean of 20, 30 and 40.
    EXPECT_TRUE(Near(figure->GetPosition(), {30, 0, 50}));
    EXPECT_EQ(figure->GetRecent().size(), 3u);
    EXPECT_EQ(figure->GetHistory().size(), 4u);
    // Four positions: oldest to newest, +X; the model's -Z turned there.
    EXPECT_TRUE(Near(figure->GetDirection(), {1, 0, 0}));
    D3DXVECTOR3 facing, origin;
    const D3DXMATRIX world = figure->GetTransform();
    D3DXVec3TransformNormal(&facing, D3DXVECTOR3{0, 0, -1}, world);
    D3DXVec3TransformCoord(&origin, D3DXVECTOR3{0, 0, 0}, world);
    EXPECT_TRUE(Near(facing, {1, 0, 0}));
    EXPECT_TRUE(Near(origin, {30, 0, 50}));

    // Exactly 250 ms old stays in.
    Now = 10350;
    Frame({{7, "Human", false, 40, 50}});
    EXPECT_EQ(figure->GetRecent().size(), 4u);
    EXPECT_TRUE(Near(figure->GetPosition(), {(20 + 30 + 40 + 40) / 4.0f, 0, 50}));

    // No ground point: the position stays, the update still counts.
    PickerWorks = false;
    Now = 10400;
    Frame({{7, "Vehicle", true, 90, 90}});
    EXPECT_TRUE(Near(figure->GetPosition(), {(20 + 30 + 40 + 40) / 4.0f, 0, 50}));
    EXPECT_EQ(figure->GetLastUpdate(), 10400);
    EXPECT_EQ(int(figure->GetKind()), 0);
    EXPECT_TRUE(figure->IsTracked());
}

TEST_F(ProjectorTest, OnePositionFacesMinusZAndANewObjectWithoutGroundHasNoPosition) {
    Frame({{1, "Other", false, 12, 34}});
    TQZMapFigurePtr figure = Projector->FindFigure(1);
    ASSERT_NE(figure, nullptr);
    EXPECT_TRUE(Near(figure->GetDirection(), {0, 0, 0}));
    D3DXMATRIX expected;
    D3DXMatrixTranslation(&expected, 12, 0, 34);
    EXPECT_EQ(static_cast<const D3DMATRIX&>(figure->GetTransform()), static_cast<const D3DMATRIX&>(expected));

    PickerWorks = false;
    Frame({{2, "Other", false, 12, 34}});
    TQZMapFigurePtr unplaced = Projector->FindFigure(2);
    ASSERT_NE(unplaced, nullptr);
    EXPECT_FALSE(unplaced->HasPosition());
    EXPECT_EQ(unplaced->GetLastUpdate(), Now);
    // The 64-bit ID's low 32 bits name the figure.
    PickerWorks = true;
    Frame({{(int64_t(5) << 32) | 9, "Other", false, 1, 1}});
    EXPECT_NE(Projector->FindFigure(9), nullptr);
}

TEST_F(ProjectorTest, ThePTZCamerasSettingsChooseTheCentreAndThePrediction) {
    // Near the PTZ camera (20 m away): it is the figure's camera; its settings count from the next frame.
    TQZMapCameraSettings settings = PTZ->GetSettings();
    settings.ProjectFigureBottom = false;
    settings.PredictSensitivity = 3;
    PTZ->SetSettings(settings);
    Projector->SetScale(10);
    Frame({{4, "Human", false, 800, 10}});
    TQZMapFigurePtr figure = Projector->FindFigure(4);
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->GetPTZRenderer(), PTZRenderer);
    EXPECT_FLOAT_EQ(Picked.back().y, 1000);
    std::vector<std::pair<D3DXVECTOR3, double>> positions;
    figure->SetPositionCallback(
        [&](const D3DXVECTOR3& point, double size) { positions.emplace_back(point, size); });
    Now += 40;
    Frame({{4, "Human", false, 810, 10}});
    // The box's centre: 100 pixels above its bottom.
    EXPECT_FLOAT_EQ(Picked.back().y, 900);
    ASSERT_EQ(positions.size(), 1u);
    // Position (805, 0, 9.5) moving towards (810, 9): 3 x 10 map units ahead; the human's 3.5 m in map units.
    const D3DXVECTOR3 position = figure->GetPosition();
    EXPECT_TRUE(Near(position, {805, 0, 9.5f}));
    const D3DXVECTOR3 direction = figure->GetDirection();
    EXPECT_TRUE(Near(positions[0].first, position + direction * 30.0f));
    EXPECT_DOUBLE_EQ(positions[0].second, 35);
    // Without a direction the prediction is the position itself.
    figure->SetPositionCallback(nullptr);
    settings.ProjectFigureBottom = true;
    PTZ->SetSettings(settings);
    Frame({{5, "Vehicle", false, 820, 0}});
    TQZMapFigurePtr still = Projector->FindFigure(5);
    still->SetPositionCallback(
        [&](const D3DXVECTOR3& point, double size) { positions.emplace_back(point, size); });
    Frame({{5, "Vehicle", false, 820, 0}});
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_TRUE(Near(positions[1].first, still->GetPosition()));
    EXPECT_DOUBLE_EQ(positions[1].second, 45);
}

TEST_F(ProjectorTest, SilentFiguresGoAfter500msLastFirstAndTheirPTZCameraReturns) {
    Frame({{1, "Human", false, 10, 10}, {2, "Human", false, 20, 20}, {3, "Human", false, 30, 30}});
    std::vector<int32_t> removed;
    for (const TQZMapFigurePtr& figure : Projector->GetFigures())
        figure->SetRemovedCallback(
            [&](const IQZMapFigurePtr& gone) { removed.push_back(gone->GetObjectID()); });
    // Object 2 keeps being reported.
    Now += 300;
    Frame({{2, "Human", false, 20, 21}});
    Now += 200; // 500 ms after the first frame: still there
    Frame({});
    EXPECT_EQ(Projector->GetFigures().size(), 3u);
    EXPECT_TRUE(removed.empty());
    Now += 100; // 600 ms
    Frame({});
    EXPECT_EQ(removed, (std::vector<int32_t>{3, 1}));
    ASSERT_EQ(Projector->GetFigures().size(), 1u);
    EXPECT_EQ(Projector->GetFigures()[0]->GetObjectID(), 2);

    // Frames that carry no tracker record at all (as the camera renderer hands them on) end figures too.
    Now += 600;
    IQZMapCameraTrackerProjector& fromRenderer = *Projector;
    fromRenderer.Update(CreateQZImageBySizeInPixels(4, 640, 480), nullptr);
    EXPECT_TRUE(Projector->GetFigures().empty());

    // A followed figure that goes silent stops its PTZ camera, which returns 500 ms later.
    Frame({{8, "Human", false, 800, 0}});
    TQZMapFigurePtr followed = Projector->FindFigure(8);
    ASSERT_NE(followed->GetPTZRenderer(), nullptr);
    followed->Target(followed->GetPosition(), true);
    EXPECT_EQ(RunPosted(), 1);
    ASSERT_TRUE(PTZ->IsFollowing());
    EXPECT_FALSE(ReturnTimer->Running);
    Now += 600;
    Frame({});
    EXPECT_EQ(Projector->FindFigure(8), nullptr);
    EXPECT_FALSE(PTZ->IsFollowing());
    EXPECT_TRUE(ReturnTimer->Running);
    EXPECT_EQ(ReturnTimer->IntervalMs, 500);
}

TEST_F(ProjectorTest, OnlyTrackedObjectsAreFollowedAutomaticallyAndOnlyOnce) {
    struct TRow {
        const char* Case;
        bool AutoTrack, Tracked;
        bool Followed;
    };
    const TRow rows[] = {{"tracked, AutoTrack", true, true, true},
                         {"not tracked, AutoTrack", true, false, false},
                         {"tracked, no AutoTrack", false, true, false}};
    int64_t id = 100;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        SetAutoTrack(row.AutoTrack);
        ++id;
        int posts = 0;
        for (int frame = 0; frame < 5; ++frame) {
            Now += 40;
            Frame({{id, "Vehicle", row.Tracked, 800, float(frame)}});
            posts += RunPosted();
        }
        TQZMapFigurePtr figure = Projector->FindFigure(int32_t(id));
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(figure->GetPTZRenderer(), PTZRenderer);
        EXPECT_EQ(posts, row.Followed ? 1 : 0);
        EXPECT_EQ(figure->IsTargeted(), row.Followed);
        EXPECT_EQ(PTZ->IsFollowing(), row.Followed);
        if (row.Followed) {
            EXPECT_EQ(PTZ->GetFollowedFigure(), figure);
            EXPECT_EQ(PTZ->GetFollowThreadCount(), 1);
        }
        PTZ->FollowFigure(nullptr, {0, 0, 0}, 0);
        EXPECT_FALSE(figure->IsTargeted());
    }
    // A figure no PTZ camera sees cannot be targeted, not even by force.
    Frame({{200, "Vehicle", true, 10, 10}});
    TQZMapFigurePtr far = Projector->FindFigure(200);
    far->Target(far->GetPosition(), true);
    EXPECT_FALSE(far->IsTargeted());
    EXPECT_TRUE(Posted.empty());
}

TEST_F(ProjectorTest, FollowingIsPostedToTheUIThreadNeverRunOnTheDeliveryThread) {
    SetAutoTrack(true);
    Projector->SetUIPoster(nullptr);
    // Even an update on the UI thread (frames may arrive under the camera renderer's lock) only queues it.
    Frame({{41, "Human", true, 800, 0}});
    EXPECT_TRUE(Projector->FindFigure(41)->IsTargeted());
    EXPECT_FALSE(PTZ->IsFollowing());
    qztest::WaitServing([this] { return PTZ->IsFollowing(); });
    EXPECT_EQ(PTZ->GetFollowedFigure(), Projector->FindFigure(41));
    PTZ->FollowFigure(nullptr, {0, 0, 0}, 0);
    Projector->Clear();

    std::thread delivery([this] { Frame({{42, "Human", true, 800, 0}}); });
    delivery.join();
    TQZMapFigurePtr figure = Projector->FindFigure(42);
    ASSERT_NE(figure, nullptr);
    EXPECT_TRUE(figure->IsTargeted());
    EXPECT_FALSE(PTZ->IsFollowing());
    qztest::WaitServing([this] { return PTZ->IsFollowing(); });
    EXPECT_TRUE(PTZ->IsFollowing());
    EXPECT_EQ(PTZ->GetFollowedFigure(), figure);

    // Removal on the delivery thread: the stop is carried out on the UI thread too.
    Now += 600;
    std::thread silent([this] { Frame({}); });
    silent.join();
    EXPECT_TRUE(PTZ->IsFollowing());
    qztest::WaitServing([this] { return !PTZ->IsFollowing(); });
    EXPECT_FALSE(PTZ->IsFollowing());
    EXPECT_TRUE(ReturnTimer->Running);
}

// A tracker faster than the UI thread costs skipped follows, never calls piling up for the UI thread: while
// the UI thread runs nothing, every update of a new tracked figure replaces the one follow waiting, at most
// one call is queued, and the call, when it runs, follows the latest figure. The same through the
// application's own queue from a delivery thread, and a follow carried out at once on the UI thread voids
// the older one still waiting.
TEST_F(ProjectorTest, AStarvedUIThreadHoldsOneFollowCallThatFollowsTheLatestFigure) {
    SetAutoTrack(true);
    constexpr int kUpdates = 300;
    for (int n = 1; n <= kUpdates; ++n) {
        Now += 40;
        Frame({{n, "Human", true, 800, float(n % 7)}});
        ASSERT_LE(Posted.size(), 1u) << "update " << n;
    }
    EXPECT_TRUE(Projector->IsFollowPending());
    EXPECT_EQ(Projector->GetSkippedFollowCount(), uint64_t(kUpdates - 1));
    EXPECT_FALSE(PTZ->IsFollowing());
    EXPECT_EQ(RunPosted(), 1);
    EXPECT_FALSE(Projector->IsFollowPending());
    ASSERT_TRUE(PTZ->IsFollowing());
    EXPECT_EQ(PTZ->GetFollowedFigure(), Projector->FindFigure(kUpdates));
    EXPECT_EQ(PTZ->GetFollowThreadCount(), 1);
    // Following now: further updates post nothing.
    Now += 40;
    Frame({{kUpdates, "Human", true, 800, 1}});
    EXPECT_TRUE(Posted.empty());
    PTZ->FollowFigure(nullptr, {0, 0, 0}, 0);
    Projector->Clear();
    RunPosted();

    // The application's queue: a delivery thread's updates while the UI thread serves nothing.
    Projector->SetUIPoster(nullptr);
    const uint64_t skipped = Projector->GetSkippedFollowCount();
    std::thread delivery([this] {
        for (int n = 1001; n <= 1000 + kUpdates; ++n) {
            Now += 40;
            Frame({{n, "Vehicle", true, 800, float(n % 5)}});
        }
    });
    delivery.join();
    EXPECT_TRUE(Projector->IsFollowPending());
    EXPECT_EQ(Projector->GetSkippedFollowCount(), skipped + uint64_t(kUpdates - 1));
    EXPECT_FALSE(PTZ->IsFollowing());
    ASSERT_TRUE(qztest::WaitServing([this] { return !Projector->IsFollowPending(); }));
    ASSERT_TRUE(PTZ->IsFollowing());
    EXPECT_EQ(PTZ->GetFollowedFigure(), Projector->FindFigure(1000 + kUpdates));
    PTZ->FollowFigure(nullptr, {0, 0, 0}, 0);

    // A figure targeted on the UI thread while an older follow waits: the newer one is carried out at once
    // and the waiting call, when it runs, follows nothing else.
    Now += 40;
    std::thread older([this] { Frame({{2001, "Human", true, 800, 0}, {2002, "Human", false, 805, 1}}); });
    older.join();
    EXPECT_TRUE(Projector->IsFollowPending());
    TQZMapFigurePtr chosen = Projector->FindFigure(2002);
    ASSERT_NE(chosen, nullptr);
    chosen->Target(chosen->GetPosition(), true);
    EXPECT_EQ(PTZ->GetFollowedFigure(), chosen);
    ASSERT_TRUE(qztest::WaitServing([this] { return !Projector->IsFollowPending(); }));
    EXPECT_EQ(PTZ->GetFollowedFigure(), chosen);
}

TEST_F(ProjectorTest, TheSelectionPicksTheNearestSeenFigureWithinFourTimesItsSize) {
    Projector->SetScale(2);
    D3DXVECTOR3 mouse{800, 0, 0};
    bool hasMouse = true;
    Projector->SetMouseGroundSource([&](D3DXVECTOR3& point) {
        point = mouse;
        return hasMouse;
    });
    // A SmallObject (2 m: 16 units of reach) and a vehicle (4.5 m: 36 units) seen by the PTZ camera, and a
    // human the PTZ camera cannot see (too far) right under the mouse... of another view.
    Frame({{1, "SmallObject", false, 810, 0}, {2, "Vehicle", false, 770, 0}, {3, "Human", false, 10, 0}});
    struct TRow {
        const char* Case;
        D3DXVECTOR3 Mouse;
        int32_t Selected;
    };
    const TRow rows[] = {{"the nearer of two in reach", {800, 0, 0}, 1},
                         {"the small one out of its reach", {785, 0, 0}, 2},
                         {"nothing in reach", {850, 0, 0}, -1},
                         {"unseen by any PTZ camera", {10, 0, 0}, -1}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        mouse = row.Mouse;
        Projector->Render();
        IQZMapFigurePtr selected = Projector->GetSelected();
        EXPECT_EQ(selected ? selected->GetObjectID() : -1, row.Selected);
    }
    hasMouse = false;
    mouse = {800, 0, 0};
    Projector->Render();
    EXPECT_EQ(Projector->GetSelected(), nullptr);
}

TEST_F(ProjectorTest, FiguresQueueTheirKindsModelScaledWithAnIcon) {
    Frame({{1, "Vehicle", false, 800, 0}, {2, "Bicycle", false, 805, 10}});
    PickerWorks = false;
    Frame({{3, "Human", false, 0, 0}}); // no position: not drawn
    std::vector<int32_t> removed;
    for (const TQZMapFigurePtr& figure : Projector->GetFigures())
        figure->SetRemovedCallback(
            [&](const IQZMapFigurePtr& gone) { removed.push_back(gone->GetObjectID()); });
    // No scale yet: nothing at all.
    Projector->Render();
    EXPECT_TRUE(View->Queued.empty());

    // The models still loading: drawn unscaled, asked again next frame.
    Projector->SetScale(10);
    Items->Loaded = false;
    Projector->Render();
    ASSERT_EQ(View->Queued.size(), 2u);
    double madeFor = -1;
    Projector->GetModelScaling(0, madeFor);
    EXPECT_EQ(madeFor, 0);
    const size_t asked = Items->Asked.size();
    Items->Loaded = true;
    View->Queued.clear();
    Projector->FindFigure(1)->Target({800, 0, 0}, true);
    RunPosted();
    Projector->SetMouseGroundSource([](D3DXVECTOR3& point) {
        point = {805, 0, 10};
        return true;
    });
    Projector->Render();
    EXPECT_GT(Items->Asked.size(), asked);
    ASSERT_EQ(View->Queued.size(), 2u);
    struct TRow {
        TGUID Model;
        double Size;
        uint32_t Colour;
        bool Highlight;
        D3DXVECTOR3 Position;
    };
    // The vehicle is followed (red icon); the bicycle, drawn as a person, is under the mouse (white icon).
    const TRow rows[] = {{MapFigureModel(0), 4.5, 0xFFFF0000, true, {800, 0, 0}},
                         {MapFigureModel(1), 3.5, 0xFFFFFFFF, true, {805, 0, 10}}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const FakeView::TQueued& queued = View->Queued[i];
        EXPECT_EQ(queued.Model, rows[i].Model);
        EXPECT_FLOAT_EQ(queued.Scale, 1.0f);
        EXPECT_EQ(queued.Caption.TextureID, 100 + kMapTextureFigure);
        EXPECT_FLOAT_EQ(queued.Caption.Size.x, 512);
        EXPECT_FLOAT_EQ(queued.Caption.Size.y, 512);
        EXPECT_TRUE(queued.Caption.Flag);
        EXPECT_EQ(queued.Caption.Colour, rows[i].Colour);
        EXPECT_EQ(queued.Highlight, rows[i].Highlight);
        // The model's largest extent (4) becomes the kind's size in map units (10 a metre); standing at the
        // figure's position.
        D3DXVECTOR3 top, origin;
        D3DXVec3TransformCoord(&origin, D3DXVECTOR3{0, 0, 0}, queued.World);
        D3DXVec3TransformCoord(&top, D3DXVECTOR3{0, 4, 0}, queued.World);
        EXPECT_TRUE(Near(origin, rows[i].Position));
        EXPECT_NEAR(top.y - origin.y, rows[i].Size * 10, 1e-3);
    }
    Projector->GetModelScaling(0, madeFor);
    EXPECT_EQ(madeFor, 10);

    // Cleared: every figure told, last first (the followed one through its PTZ camera); no selection.
    ASSERT_TRUE(PTZ->IsFollowing());
    Projector->Clear();
    RunPosted();
    EXPECT_EQ(removed, (std::vector<int32_t>{3, 2}));
    EXPECT_TRUE(Projector->GetFigures().empty());
    EXPECT_EQ(Projector->GetSelected(), nullptr);
    EXPECT_FALSE(PTZ->IsFollowing());
}

TEST_F(ProjectorTest, TheCameraRendererKeepsAProjectorWhileProjectTrackerIsSet) {
    EXPECT_EQ(CameraRenderer->GetTrackerProjector(), nullptr);
    TQZMapCameraSettings settings = Camera->GetSettings();
    settings.ProjectTracker = true;
    Camera->SetSettings(settings);
    TQZTrackerInfoProjectorPtr projector =
        std::dynamic_pointer_cast<TQZTrackerInfoProjector>(CameraRenderer->GetTrackerProjector());
    ASSERT_NE(projector, nullptr);
    EXPECT_EQ(projector->GetCameraRenderer(), CameraRenderer);
    EXPECT_EQ(projector->GetMapView(), View);
    // Settings again: the same projector.
    Camera->SetSettings(settings);
    EXPECT_EQ(CameraRenderer->GetTrackerProjector(), projector);

    projector->SetGroundPicker([](const D3DXVECTOR2&, const D3DXVECTOR2&, D3DXVECTOR3& ground) {
        ground = {1, 0, 1};
        return true;
    });
    projector->Update(kImage, Info({{5, "Human", false, 1, 1}}));
    bool removed = false;
    projector->FindFigure(5)->SetRemovedCallback([&](const IQZMapFigurePtr&) { removed = true; });
    // Overridden: the figures go.
    settings.OverrideOn = true;
    settings.OverrideTexture = 2;
    Camera->SetSettings(settings);
    EXPECT_EQ(CameraRenderer->GetTrackerProjector(), nullptr);
    EXPECT_TRUE(removed);

    // A renderer made while the tracker is shown has its projector at once; destroyed, its figures go.
    settings.OverrideOn = false;
    Camera->SetSettings(settings);
    auto another = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(Camera->CreateRenderer(View));
    ASSERT_NE(another, nullptr);
    TQZTrackerInfoProjectorPtr made =
        std::dynamic_pointer_cast<TQZTrackerInfoProjector>(another->GetTrackerProjector());
    ASSERT_NE(made, nullptr);
    made->SetGroundPicker([](const D3DXVECTOR2&, const D3DXVECTOR2&, D3DXVECTOR3& ground) {
        ground = {1, 0, 1};
        return true;
    });
    made->Update(kImage, Info({{6, "Human", false, 1, 1}}));
    removed = false;
    made->FindFigure(6)->SetRemovedCallback([&](const IQZMapFigurePtr&) { removed = true; });
    another.reset();
    EXPECT_TRUE(removed);
    EXPECT_TRUE(made->GetFigures().empty());
}

TEST_F(ProjectorTest, TheTestServersMapTrackerScriptBecomesFiguresOnTheGround) {
    // The camera stands 4 above the ground looking ahead (yaw 0: towards -Z), pitched 20 degrees down, as the
    // map's dome; its frames' tracker records go through the tracker kind of the program's detector kinds; a
    // PTZ camera with AutoTrack beside it.
    m_installs.Add(InstallDetectorKinds());
    Camera->SetPosition({0, 4, 0});
    Camera->SetRotation({float(-20 * kPi / 180), 0, 0});
    PTZ->SetPosition({0, 10, 20});
    SetAutoTrack(true);
    // The footprint waits for the site's picture to be drawable.
    Items->Image = CreateMapImageRenderer(std::dynamic_pointer_cast<IQZMapImage>(Manager->Image), nullptr);
    ASSERT_TRUE(CameraRenderer->UpdateFootprint());
    Projector->SetGroundPicker(nullptr);
    std::vector<int32_t> removed;
    const int64_t start = Now;
    auto frame = [&](int32_t n) {
        Now = start + 40 * n;
        IQZDataPtr infos = CreateQZData();
        AddTestMapTracker(infos, n);
        IQZMotionInfoPtr info;
        CreateMotionInfo(infos->GetQZData(GUIDToName(kQZTestTrackerDetectorID)), nullptr, info);
        ASSERT_NE(info, nullptr);
        Projector->Update(QSize(640, 480), info);
        RunPosted();
        for (const TQZMapFigurePtr& figure : Projector->GetFigures())
            if (figure->GetObjectID() == kQZTestMapTrackerLeaverID)
                figure->SetRemovedCallback(
                    [&](const IQZMapFigurePtr& gone) { removed.push_back(gone->GetObjectID()); });
    };
    frame(0);
    struct TRow {
        int32_t ID;
        int Kind;
    };
    for (const TRow& row : {TRow{21, 0}, TRow{22, 1}, TRow{23, 2}, TRow{24, 3}, TRow{25, 4}, TRow{26, 4}}) {
        SCOPED_TRACE(row.ID);
        TQZMapFigurePtr figure = Projector->FindFigure(row.ID);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(int(figure->GetKind()), row.Kind);
        EXPECT_TRUE(figure->HasPosition());
        EXPECT_LT(figure->GetPosition().z, -4);
    }
    for (int32_t n = 1; n <= 12; ++n)
        frame(n);
    // The walker goes straight away from the camera: along Z only.
    TQZMapFigurePtr walker = Projector->FindFigure(kQZTestMapTrackerWalkerID);
    const D3DXVECTOR3 direction = walker->GetDirection();
    EXPECT_NEAR(direction.x, 0, 0.01);
    EXPECT_NEAR(direction.z, -1, 0.01);
    EXPECT_NEAR(walker->GetPosition().x, 0, 0.01);
    // It is the tracked one: the only figure followed.
    ASSERT_NE(PTZ->GetFollowedFigure(), nullptr);
    EXPECT_EQ(PTZ->GetFollowedFigure()->GetObjectID(), kQZTestMapTrackerWalkerID);
    EXPECT_EQ(PTZ->GetFollowThreadCount(), 1);
    for (const TQZMapFigurePtr& figure : Projector->GetFigures())
        EXPECT_EQ(figure->IsTargeted(), figure->GetObjectID() == kQZTestMapTrackerWalkerID)
            << figure->GetObjectID();

    // The bicycle is last reported in step 49 (1960 ms): still there at 2440 ms, gone at 2480 ms.
    for (int32_t n = 13; n <= 61; ++n)
        frame(n);
    EXPECT_NE(Projector->FindFigure(kQZTestMapTrackerLeaverID), nullptr);
    EXPECT_TRUE(removed.empty());
    frame(62);
    EXPECT_EQ(Projector->FindFigure(kQZTestMapTrackerLeaverID), nullptr);
    EXPECT_EQ(removed, std::vector<int32_t>{kQZTestMapTrackerLeaverID});
    EXPECT_EQ(Projector->GetFigures().size(), 5u);
}

} // namespace QZMapProjectors_test
