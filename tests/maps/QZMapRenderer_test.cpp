// The map view under Xvfb: textures loaded once and a missing one tried again, the render timer on a manual
// clock with nested fast modes and their debugger-output lines, the first frame's "Loading map...", showing
// and releasing a map (sessions, renderer tree, map notifications), the menu's items, the queued models
// (null models, culling, highlight, specular, captions), the device states after a frame that raised, and
// the panes' hooks. The client map manager's models are test doubles; pictures are written beside the
// output.
#include "maps/view/QZMapRenderer.h"

#include <optional>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <unistd.h>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestFrameMaker.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapRenderer_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{5E2B7A10-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
const TGUID kRootID = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-000000000001}");
const TGUID kSiteID = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-000000000002}");
const TGUID kCameraNode1 = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-000000000003}");
const TGUID kCameraNode2 = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-000000000004}");
const TGUID kCamera1 = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-0000000000C1}");
const TGUID kSiteGUID = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-0000000000F1}");
const TGUID kBuildingModel = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-0000000000A1}");
const TGUID kCameraModel = NameToGUID("{5E2B7A10-0000-4E5F-8A9B-0000000000A2}");

// A model of a 2 x 2 x 2 box standing on its origin; records what it was asked to draw and whether
// specular lighting was on then.
class FakeModel : public IQZMapModelRenderer {
  public:
    FakeModel(TQZMapMeshType category, TQZDirectX* directX)
        : Category(category), DirectX(directX), Mesh(GUID_NULL, "box", category) {}
    TQZDirectX* GetDirectX() const override { return DirectX; }
    IQZMapStoreItemPtr GetItem() const override { return nullptr; }
    IQZMapModelPtr GetModel() const override { return nullptr; }
    TQZMapMeshType GetCategory() const override { return Category; }
    bool Intersect(const D3DXVECTOR3&, const D3DXVECTOR3&, D3DXVECTOR3&) override { return false; }
    void GetBoundingBox(const D3DXMATRIX& transform, D3DXVECTOR3& min, D3DXVECTOR3& max) override {
        min = {1e30f, 1e30f, 1e30f}, max = {-1e30f, -1e30f, -1e30f};
        for (float x : {-1.0f, 1.0f})
            for (float y : {0.0f, 2.0f})
                for (float z : {-1.0f, 1.0f}) {
                    D3DXVECTOR3 p;
                    D3DXVec3TransformCoord(&p, D3DXVECTOR3{x, y, z}, transform);
                    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
                    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
                }
    }
    HRESULT Render(const D3DXVECTOR3&, const D3DXVECTOR3& position, bool, bool, uint32_t colour) override {
        Draws.push_back({position, colour, DirectX->GetDevice()->GetRenderState(D3DRS_SPECULARENABLE) != 0});
        return D3D_OK;
    }
    const CDXUTMesh& GetMesh() const override { return Mesh; }

    struct TDraw {
        D3DXVECTOR3 Position;
        uint32_t Colour;
        bool Specular;
    };
    std::vector<TDraw> Draws;

  private:
    TQZMapMeshType Category;
    TQZDirectX* DirectX;
    CDXUTMesh Mesh;
};

class FakeItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        if (type != stModel) return nullptr;
        for (const auto& [id, model] : Models)
            if (id == itemID) return model;
        return nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    std::vector<std::pair<TGUID, std::shared_ptr<FakeModel>>> Models;
};

// A PTZ camera node whose answers come from the table of its display name.
struct TPTZAnswers {
    double Distance = 0;
    bool HasPosition = true, Footprint = true, Calibrating = false, Following = false;
};
std::map<std::string, TPTZAnswers>& PTZAnswers() {
    static std::map<std::string, TPTZAnswers> answers;
    return answers;
}
class FakePTZNode : public TQZMapNode, public IQZMapPTZTarget {
  public:
    FakePTZNode() = default;
    bool IsPTZCamera() const override { return true; }
    double GetDistanceInMeters(const D3DXVECTOR3&) const override { return Answers().Distance; }
    bool GetHasPTZPosition() const override { return Answers().HasPosition; }
    bool CanShowFootprint() const override { return Answers().Footprint; }
    bool GetCalibrationView() const override { return Answers().Calibrating; }
    bool IsAutoTrackFollowing() const override { return Answers().Following; }
    void LookAtPoint(const D3DXVECTOR3& point, bool zoomOnly, double size) override {
        Looks.push_back(GetDisplayName());
        EXPECT_FALSE(zoomOnly);
        EXPECT_EQ(size, 0);
        (void)point;
    }
    static std::vector<std::string> Looks;

  private:
    TPTZAnswers Answers() const { return PTZAnswers()[GetDisplayName()]; }
};
std::vector<std::string> FakePTZNode::Looks;

D3DXMATRIX At(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want) {
    if (std::fabs(got.x - want.x) < 1e-3f && std::fabs(got.y - want.y) < 1e-3f &&
        std::fabs(got.z - want.z) < 1e-3f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ")";
}

class MapRendererTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // The shipped textures for the test, the program's folder again after it.
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapview", kWidth, kHeight));
        gl = dx->GetDevice();
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeCamera());
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
        Items->Models = {{kBuildingModel, std::make_shared<FakeModel>(mstBuilding, dx.get())},
                         {kCameraModel, std::make_shared<FakeModel>(mstCamera, dx.get())}};
    }
    void TearDown() override {
        if (View) ReleaseMapRenderer(View);
        View = nullptr;
        m_installs.Undo();
        dx.reset();
    }
    TQZMapRendererPtr NewView(std::function<void()> onClose = nullptr, QWidget* host = nullptr,
                              const std::string& textureFolder = {}) {
        TQZMapRendererPtr view =
            CreateMapRenderer(host, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), std::move(onClose),
                              nullptr, textureFolder);
        view->SetClock(Clock);
        view->SetDebugOutput([this](const std::string& line) { DebugLines.push_back(line); });
        return view;
    }
    // The camera ten up at the site's origin, looking down at 45 degrees along -Z, its picture projected.
    static void AimDownAndProject(const TQZMapNodeCameraPtr& camera) {
        camera->SetPosition({0, 10, 0});
        camera->SetRotation({-float(std::numbers::pi / 4), 0, 0});
        TQZMapCameraSettings settings = camera->GetSettings();
        settings.ProjectImage = true;
        camera->SetSettings(settings);
    }
    static TQZMapPtr NewMap() {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour", 10, 20));
        AddTestMapChild(site, TestMapCameraRecord(kCameraNode1, "Gate", kSiteGUID, kCamera1, 1, 1));
        AddTestMapChild(site, TestMapCameraRecord(kCameraNode2, "Yard", kSiteGUID, GUID_NULL, 2, 2));
        return CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false);
    }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    std::shared_ptr<FakeModel> Model(int index) { return Items->Models[size_t(index)].second; }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    std::shared_ptr<FakeItems> Items = std::make_shared<FakeItems>();
    std::shared_ptr<TQZManualClock> Clock = std::make_shared<TQZManualClock>(1000);
    std::vector<std::string> DebugLines;
    TQZMapRendererPtr View;
};

TEST_F(MapRendererTest, TexturesLoadOnceAndAMissingFileIsTriedAtEveryCall) {
    const std::filesystem::path shipped = std::string(QZ_BINARY_DIR) + "/Data/Map/Textures/";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qz-map-textures-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* name : kMapTextureFiles)
        if (std::string(name) != "Map_Rotate.dds") std::filesystem::copy_file(shipped / name, folder / name);
    View = NewView(nullptr, nullptr, folder.string());

    EXPECT_EQ(View->GetTexture(9), -1);
    EXPECT_EQ(View->GetTexture(9), -1);
    const int back = View->GetTexture(4);
    EXPECT_GE(back, 0);
    EXPECT_EQ(View->GetTexture(4), back); // loaded once
    EXPECT_EQ(View->GetTexture(kMapTextureCount), -1);
    // The file appears: the next call loads it.
    std::filesystem::copy_file(shipped / "Map_Rotate.dds", folder / "Map_Rotate.dds");
    const int rotate = View->GetTexture(9);
    EXPECT_GE(rotate, 0);
    EXPECT_EQ(View->GetTexture(9), rotate);
    // A second view loads its own.
    TQZMapRendererPtr other = NewView();
    EXPECT_GE(other->GetTexture(9), 0);
    EXPECT_NE(other->GetTexture(9), rotate);
    ReleaseMapRenderer(other);
    EXPECT_EQ(other, nullptr);
    std::filesystem::remove_all(folder);

    // The "Invalid Calibration" text is made with the view: red letters on the keyed background colour.
    const int text = View->GetInvalidCalibrationTexture();
    ASSERT_GE(text, 0);
    const QImage picture = dx->CreateBitmapFromTexture(text, 512, 64);
    ASSERT_FALSE(picture.isNull());
    SaveTestPicture(picture, "invalid-calibration");
    EXPECT_EQ(QColor(picture.pixel(0, 0)), QColor(80, 80, 80));
    int red = 0;
    for (int x = 0; x < 512; ++x)
        if (QColor(picture.pixel(x, 32)).red() > 200) ++red;
    EXPECT_GT(red, 10) << "the letters across the middle row";
}

TEST_F(MapRendererTest, TimerDrawsWhenAskedWhenContentChangedAndInFastMode) {
    View = NewView();
    View->TimerTick(); // a redraw was asked at creation
    EXPECT_GE(View->GetFrameStats().Frames, 1);
    // The view's menu fades its icons in, a step a frame; then the view rests.
    for (int i = 0; i < 500 && View->NeedsFrame(); ++i)
        View->TimerTick();
    ASSERT_FALSE(View->NeedsFrame());
    const int base = View->GetFrameStats().Frames;
    auto frames = [&] { return View->GetFrameStats().Frames - base; };
    View->TimerTick();
    EXPECT_EQ(frames(), 0);
    // An idle view draws nothing, however long it stays idle.
    Clock->Advance(10000);
    View->TimerTick();
    EXPECT_EQ(frames(), 0);
    // Something it shows changed without telling it (an item loaded, a node moved by the server): one frame.
    NoteMapContentChanged();
    View->TimerTick();
    View->TimerTick();
    EXPECT_EQ(frames(), 1);
    View->Invalidate();
    View->TimerTick();
    EXPECT_EQ(frames(), 2);
    // The click circle grows over its half second, a frame each tick, then the view rests.
    View->StartClickCircle({0, 0, 0});
    View->TimerTick();
    Clock->Advance(kMapClickCircleTime / 2);
    View->TimerTick();
    EXPECT_EQ(frames(), 4);
    Clock->Advance(kMapClickCircleTime);
    View->TimerTick();
    View->TimerTick();
    EXPECT_EQ(frames(), 5);
    View->TimerTick();
    EXPECT_EQ(frames(), 5);

    // Nested fast modes: every tick draws until the last end.
    View->BeginFastMode();
    View->BeginFastMode();
    View->TimerTick();
    View->TimerTick();
    EXPECT_EQ(frames(), 7);
    View->EndFastMode();
    EXPECT_TRUE(View->IsFastMode());
    View->TimerTick();
    EXPECT_EQ(frames(), 8);
    View->EndFastMode();
    EXPECT_FALSE(View->IsFastMode());
    View->TimerTick();
    EXPECT_EQ(frames(), 8);
    // A stray end changes nothing.
    View->EndFastMode();
    EXPECT_EQ(View->GetFastModeCount(), 0);

    ASSERT_GE(DebugLines.size(), 5u);
    const std::vector<std::string> prefixes = {"FAST: ", "FAST: ", "NORMAL: ", "NORMAL: ", "OFF: "};
    for (size_t i = 0; i < prefixes.size(); ++i) {
        EXPECT_EQ(DebugLines[i].rfind(prefixes[i], 0), 0u) << DebugLines[i];
        EXPECT_NE(DebugLines[i].find("QZMapRenderer_test.cpp"), std::string::npos) << DebugLines[i];
    }
}

// A camera projecting its live picture holds the camera's stream only while the view draws the picture: not
// before the first frame, not while its footprint lies outside the view, not while another node is shown;
// and a picture arriving while it is not drawn asks the view for no frame.
TEST_F(MapRendererTest, AProjectedPictureHoldsTheVideoOnlyWhileItIsInView) {
    View = NewView();
    TQZMapPtr map = NewMap();
    View->SetMap(map, map->GetRoot()->GetChild(0));
    auto renderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(View->FindCameraRenderer(kCamera1));
    ASSERT_NE(renderer, nullptr);
    TQZMapNodeCameraPtr camera = renderer->GetCameraNode();
    AimDownAndProject(camera);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    struct TLook {
        D3DXVECTOR3 Eye, LookAt;
        bool InView;
    };
    const TLook looks[] = {{{0, 60, -60}, {0, 0, 0}, true},
                           {{800, 60, 740}, {800, 0, 800}, false},
                           {{0, 40, 30}, {0, 0, -10}, true}};
    for (const TLook& look : looks) {
        View->SetCamera(look.Eye, look.LookAt);
        View->RenderFrame();
        EXPECT_EQ(renderer->IsProjectionInView(), look.InView) << look.Eye.x;
        EXPECT_EQ(renderer->GetSubscribeCount(), look.InView ? 1 : 0) << look.Eye.x;
    }
    // Another node shown: the frame without the camera takes its picture out of view.
    View->SetCurrentNodeRenderer(View->FindNodeRenderer(map->GetRoot()));
    View->RenderFrame();
    EXPECT_FALSE(renderer->IsProjectionInView());
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    // The tracker's figures are drawn only in view too; with AutoTrack they steer the PTZ cameras wherever
    // the view looks.
    TQZMapCameraSettings settings = camera->GetSettings();
    settings.ProjectImage = false;
    settings.ProjectTracker = true;
    camera->SetSettings(settings);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);
    settings.AutoTrack = true;
    camera->SetSettings(settings);
    EXPECT_EQ(renderer->GetSubscribeCount(), 1);
    settings.ProjectTracker = settings.AutoTrack = false;
    settings.ProjectImage = true;
    camera->SetSettings(settings);
    EXPECT_EQ(renderer->GetSubscribeCount(), 0);

    // A picture of a camera nobody sees: not decoded, no frame asked (the first picture gives the node its
    // size, which the view may draw).
    TQZTestFrameMaker maker(TQZTestStreamFormat::OwnMJPEG, 320, 240, {}, "");
    const TQZVideoFrameHandler deliver = renderer->MakeFrameHandler();
    for (int picture = 0; picture < 2; ++picture) {
        for (int i = 0; i < 500 && View->NeedsFrame(); ++i) {
            QCoreApplication::processEvents();
            View->TimerTick();
        }
        ASSERT_FALSE(View->NeedsFrame());
        const int frames = View->GetFrameStats().Frames;
        IQZVideoFramePtr frame = CreateVideoFrame();
        frame->Assign(true, true, false, maker.Encode(maker.NewPicture()).Frame, nullptr, nullptr);
        deliver(nullptr, frame, false);
        EXPECT_EQ(renderer->GetVideoImage(), nullptr) << "decoded though nobody sees it";
        EXPECT_EQ(camera->GetImageWidth(), 320);
        QCoreApplication::processEvents();
        if (picture == 0) continue;
        EXPECT_FALSE(View->NeedsFrame());
        EXPECT_EQ(View->GetFrameStats().Frames, frames);
        // Nor is it turned into texture rows.
        EXPECT_FALSE(renderer->TakeVideoPicture(dx.get()));
    }

    // A stream held by AutoTrack with the picture out of view: the tracker's figures get the frame's
    // information and the size the picture has on the map, without a decode.
    struct TSizeProjector : IQZMapCameraTrackerProjector {
        void Update(const IQZImagePtr&, const IQZMotionInfoPtr&) override { ++Decoded; }
        void Update(QSize size, const IQZMotionInfoPtr& info) override {
            Size = size;
            Info = info;
        }
        void Render() override {}
        void Clear() override {}
        IQZMapFigurePtr GetSelectedFigure() override { return nullptr; }
        int Decoded = 0;
        QSize Size;
        IQZMotionInfoPtr Info;
    };
    auto projector = std::make_shared<TSizeProjector>();
    m_installs.Set(
        &SetMapTrackerProjectorFactory,
        [&](const IQZMapNodeRendererHostPtr&, const TQZMapNodeCameraRendererPtr&) { return projector; });
    settings.ProjectImage = false;
    settings.ProjectTracker = settings.AutoTrack = true;
    camera->SetSettings(settings);
    ASSERT_FALSE(renderer->IsPictureShown());
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, false, maker.Encode(maker.NewPicture()).Frame, nullptr, nullptr);
    IQZDataPtr objects = CreateQZData();
    objects->SetInteger("Count", 1);
    frame->AddMotionInfo(TrackerDetectorID, objects);
    deliver(nullptr, frame, false);
    EXPECT_EQ(projector->Decoded, 0);
    EXPECT_EQ(projector->Size, QSize(160, 120)) << "half size on the map";
    ASSERT_NE(projector->Info, nullptr);
    EXPECT_EQ(renderer->GetVideoImage(), nullptr);
    settings.ProjectTracker = settings.AutoTrack = false;
    camera->SetSettings(settings);
}

TEST(MapViewFiltering, AnisotropicOnlyOnAGraphicsCardOfferingFourTimes) {
    struct TRow {
        const char* Renderer;
        uint32_t MaxAnisotropy;
        bool Anisotropic;
    };
    const TRow rows[] = {{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 16, true},
                         {"NVIDIA GeForce GTX 1650/PCIe/SSE2", 4, true},
                         {"NVIDIA GeForce GTX 1650/PCIe/SSE2", 2, false},
                         {"llvmpipe (LLVM 15.0.6, 256 bits)", 16, false},
                         {"softpipe", 16, false}};
    for (const TRow& row : rows) {
        TQZGLCaps caps;
        caps.Renderer = row.Renderer;
        caps.MaxAnisotropy = row.MaxAnisotropy;
        EXPECT_EQ(MapViewFiltersAnisotropically(caps), row.Anisotropic) << row.Renderer;
    }
}

TEST_F(MapRendererTest, FirstFrameShowsLoadingMapThenBlackWithTheMenu) {
    View = NewView();
    QImage loading, frame;
    View->OnFrameHook = [&](int stage) {
        if (stage == 0) loading = Picture();
    };
    View->RenderFrame();
    frame = Picture();
    ASSERT_FALSE(loading.isNull());
    // Grey text in the middle band, black elsewhere.
    int grey = 0;
    for (int y = kHeight / 2 - 10; y < kHeight / 2 + 10; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb c = loading.pixel(x, y);
            if (qRed(c) > 60 && std::abs(qRed(c) - qGreen(c)) < 8 && std::abs(qRed(c) - qBlue(c)) < 8) ++grey;
        }
    EXPECT_GT(grey, 20) << SaveTestPicture(loading, "loading");
    EXPECT_TRUE(PixelIs(loading, 5, 5, 0x000000));
    EXPECT_TRUE(PixelIs(frame, kWidth / 2, kHeight / 2, 0x000000));
    SaveTestPicture(loading, "loading");
    SaveTestPicture(frame, "frame");
    EXPECT_TRUE(View->IsFirstFrameDone());
    // Later frames do not show it again.
    loading = QImage();
    View->RenderFrame();
    EXPECT_TRUE(loading.isNull());
}

TEST_F(MapRendererTest, ShowingAMapOpensItsSessionsOnceAndBuildsTheRendererTree) {
    View = NewView();
    TQZMapPtr map = NewMap();
    // Nothing to release on an empty view.
    View->SetMap(nullptr, nullptr);
    EXPECT_EQ(View->GetRootRenderer(), nullptr);
    EXPECT_EQ(map->GetSessionUsers(), 0);

    View->SetMap(map, nullptr);
    EXPECT_EQ(map->GetSessionUsers(), 1);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {-50, 30, -50}));
    EXPECT_TRUE(Near(View->GetLookAt(), {0, 0, 0}));
    ASSERT_NE(View->GetRootRenderer(), nullptr);
    EXPECT_EQ(View->GetCurrentNodeRenderer(), View->GetRootRenderer());
    EXPECT_EQ(View->GetCurrentMap(), map);
    TQZMapNodePtr site = map->GetRoot()->GetChild(0);
    IQZMapNodeRendererPtr siteRenderer = View->FindNodeRenderer(site);
    ASSERT_NE(siteRenderer, nullptr);
    EXPECT_EQ(siteRenderer->GetChildRendererCount(), 2);
    ASSERT_NE(View->FindCameraRenderer(kCamera1), nullptr);
    EXPECT_EQ(View->FindCameraRenderer(kCamera1)->GetNode(), site->GetChild(0));

    // Map notifications add and remove child renderers.
    TQZMapNodePtr added = CreateMapNodeSite(map, {5, 0, 5}, GUID_NULL, "Pier");
    site->AddChild(added, true);
    EXPECT_EQ(siteRenderer->GetChildRendererCount(), 3);
    EXPECT_NE(View->FindNodeRenderer(added), nullptr);
    site->RemoveChild(added, true);
    EXPECT_EQ(siteRenderer->GetChildRendererCount(), 2);
    EXPECT_EQ(View->FindNodeRenderer(added), nullptr);

    // Showing the map again at a node: one session user still, that node current.
    View->ShowNode(map, site);
    EXPECT_EQ(map->GetSessionUsers(), 1);
    EXPECT_EQ(View->GetCurrentNode(), site);
    View->RenderFrame();
    SaveTestPicture(Picture(), "site");

    View->SetMap(nullptr, nullptr);
    EXPECT_EQ(map->GetSessionUsers(), 0);
    EXPECT_EQ(View->GetRootRenderer(), nullptr);
    EXPECT_EQ(View->GetCurrentNodeRenderer(), nullptr);
    EXPECT_EQ(View->GetCurrentMap(), nullptr);
    // The tree is let go: only this test holds the site's renderer.
    EXPECT_EQ(siteRenderer->GetParentRenderer(), nullptr);
    EXPECT_EQ(siteRenderer->GetRefCount(), 1);
    // Notifications after the release reach nobody.
    site->AddChild(CreateMapNodeSite(map, {6, 0, 6}, GUID_NULL, "Late"), true);

    TQZMapRendererPtr none;
    ReleaseMapRenderer(none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(MapRendererTest, EnteringABuildingHoldsThreeDAndFastModeUntilItIsLeft) {
    TQZTestInstalls floors;
    floors.Add(InstallMapNodeFloor());
    View = NewView();
    TQZMapPtr map = NewMap();
    TQZMapNodePtr site = map->GetRoot()->GetChild(0);
    TQZMapNodeBuildingPtr building = CreateMapNodeBuilding(map, {5, 0, 5}, GUID_NULL, "Tower");
    building->AddChild(CreateMapNodeFloor(map, {0, 0, 0}, "L0"), false);
    site->AddChild(building, false);
    View->SetMap(map, site);
    View->ChangeView();
    ASSERT_EQ(View->GetViewMode(), 0);
    EXPECT_EQ(View->GetFastModeCount(), 0);

    IQZMapNodeRendererPtr tower = View->FindNodeRenderer(building);
    ASSERT_NE(tower, nullptr);
    View->SetCurrentNodeRenderer(tower);
    EXPECT_EQ(View->GetViewMode(), 1) << "a building is shown in 3D";
    EXPECT_EQ(View->GetFastModeCount(), 1);
    View->SetCurrentNodeRenderer(tower);
    EXPECT_EQ(View->GetFastModeCount(), 1) << "the same node again takes nothing more";
    View->GoBack();
    EXPECT_EQ(View->GetCurrentNode(), site);
    EXPECT_EQ(View->GetFastModeCount(), 0) << "leaving the building ends its fast mode";

    View->SetCurrentNodeRenderer(tower);
    EXPECT_EQ(View->GetFastModeCount(), 1);
    View->SetMap(nullptr, nullptr);
    EXPECT_EQ(View->GetFastModeCount(), 0) << "letting the map go leaves the building too";
}

TEST_F(MapRendererTest, MenuItemsAndCloseOnlyWithAHandler) {
    struct TRow {
        bool WithClose;
        std::vector<std::string> Plain, Calib;
    };
    const TRow rows[] = {
        {false,
         {"back", "view", "imgswitch", "captions"},
         {"calibok", "calibfalse", "calibedge", "calibhint", "imgswitch", "camswitch"}},
        {true,
         {"back", "view", "imgswitch", "captions", "exit"},
         {"calibok", "calibfalse", "calibedge", "calibhint", "imgswitch", "camswitch", "cexit"}},
    };
    for (const TRow& row : rows) {
        int closed = 0;
        TQZMapRendererPtr view = NewView(row.WithClose ? std::function<void()>([&] { ++closed; }) : nullptr);
        TFastMenu* menu = view->GetMenu();
        auto keys = [&] {
            std::vector<std::string> out;
            for (int i = 0; i < menu->VisibleCount(); ++i)
                out.push_back(menu->GetVisibleItem(i)->Key);
            return out;
        };
        EXPECT_EQ(keys(), row.Plain);
        EXPECT_EQ(menu->GetVisibleItem(1)->Hint, "Change View");
        EXPECT_EQ(menu->GetVisibleItem(0)->HintPosition, TFastMenu::TFastMenuItem::kHintAbove);
        if (row.WithClose) {
            // The owner is asked from the event loop (it releases the view).
            menu->GetVisibleItem(4)->Click();
            EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, qztest::kHangGuardMs));
        }
        // Captions and the view mode toggle.
        menu->GetVisibleItem(3)->Click();
        EXPECT_FALSE(view->GetCaptionsOn());
        EXPECT_EQ(view->GetViewMode(), 1);
        menu->GetVisibleItem(1)->Click();
        EXPECT_EQ(view->GetViewMode(), 0);
        view->SetMenuGroup("calib");
        EXPECT_EQ(keys(), row.Calib);
        if (row.WithClose) {
            menu->GetVisibleItem(6)->Click();
            EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 2; }, qztest::kHangGuardMs));
        }
        // Options: only elements 0 to 7 exist.
        view->IncludeOptions(0xFF);
        EXPECT_TRUE(view->HasOption(0));
        EXPECT_TRUE(view->HasOption(7));
        EXPECT_FALSE(view->HasOption(8));
        EXPECT_FALSE(view->HasOption(255));
        view->ExcludeOptions(0x01);
        EXPECT_FALSE(view->HasOption(0));
        ReleaseMapRenderer(view);
    }
}

TEST_F(MapRendererTest, QueuedModelsAreCulledHighlightedAndCaptioned) {
    View = NewView();
    View->SetMap(NewMap(), nullptr);
    TQZMapCaptionData caption = CreateMapCaptionData(-1, {300, 60});
    TQZMapCaptionData flagged = CreateMapCaptionData(-1, {300, 60}, 0xFFFFFFFF, true);
    View->OnFrameHook = [&](int stage) {
        if (stage != 1) return;
        View->AddMesh(GUID_NULL, At(0, 0, 0), 1, true);                          // never drawn
        View->AddMeshWithCaption(GUID_NULL, At(0, 0, 0), 1, caption, true);      // neither captioned
        View->AddMeshWithCaption(kBuildingModel, At(0, 0, 0), 1, caption, true); // highlighted building
        View->AddMesh(kCameraModel, At(3, 0, 3), 1, false);
        View->AddMeshWithCaption(kCameraModel, At(-3, 0, 3), 1, flagged, true);  // flag 1: not red
        View->AddMeshWithCaption(kCameraModel, At(3, 0, -3), 1, flagged, false); // flag 1, no caption
        View->AddMesh(kCameraModel, At(-500, 300, -500), 1, false);              // behind the eye
    };
    View->RenderFrame();
    const auto& stats = View->GetFrameStats();
    EXPECT_EQ(stats.Models, 4);
    EXPECT_EQ(stats.Culled, 1);
    EXPECT_EQ(stats.SpecularOffModels, 1);
    // Three captions: the building's, the highlighted flag-1 one and the location's (it has no model and
    // stands as its icon).
    EXPECT_EQ(stats.Captions, 3);
    EXPECT_EQ(stats.StandIns, 1);
    ASSERT_EQ(Model(0)->Draws.size(), 1u);
    EXPECT_EQ(Model(0)->Draws[0].Colour, kMapHighlightColour);
    EXPECT_FALSE(Model(0)->Draws[0].Specular);
    ASSERT_EQ(Model(1)->Draws.size(), 3u);
    EXPECT_EQ(Model(1)->Draws[0].Colour, 0u);
    EXPECT_TRUE(Model(1)->Draws[0].Specular); // 3D
    EXPECT_EQ(Model(1)->Draws[1].Colour, 0u);
    EXPECT_TRUE(Near(Model(1)->Draws[1].Position, {-3, 0, 3}));
    EXPECT_TRUE(View->GetMeshes().empty());
    SaveTestPicture(Picture(), "models");

    // Captions off: models drawn, no caption.
    View->GetMenu()->GetVisibleItem(3)->Click();
    View->RenderFrame();
    EXPECT_EQ(View->GetFrameStats().Captions, 3);
    EXPECT_EQ(View->GetFrameStats().Models, 8);
    // 2D: no specular.
    View->ChangeView();
    Model(1)->Draws.clear();
    View->RenderFrame();
    ASSERT_FALSE(Model(1)->Draws.empty());
    EXPECT_FALSE(Model(1)->Draws[0].Specular);
}

// While a position is chosen each frame shows, under the mouse, the green cross on the selection plane, the
// model being placed standing there (highlighted) and the point in picture pixels in the top-right corner;
// the click that picks the point ends all three.
TEST_F(MapRendererTest, APositionSelectionShowsTheCrossTheModelAndThePicturePoint) {
    View = NewView();
    View->SetMap(NewMap(), nullptr);
    View->SetCamera({0, 40, -0.001f}, {0, 0, 0});
    QPoint cursor{160, 120};
    View->CursorSource = [&] { return cursor; };
    View->RenderFrame();
    const QImage before = Picture();
    // Away from the cross: a corner of the view, and the label's place.
    const QRect label(180, 2, 136, 22);
    const auto changedIn = [](const QImage& a, const QImage& b, const QRect& rect) {
        int changed = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                changed += a.pixel(x, y) != b.pixel(x, y);
        return changed;
    };

    std::vector<D3DXVECTOR3> picked;
    View->StartPositionSelection(
        kCameraModel, [&](const D3DXVECTOR3& point) { picked.push_back(point); }, 0);
    D3DXVECTOR3 ground;
    ASSERT_TRUE(View->GetMouseGroundPoint(ground));
    Model(1)->Draws.clear();
    View->RenderFrame();
    const QImage during = Picture();
    SaveTestPicture(during, "selection");
    // The cross: the texture's white centre in the quad's green, its transparent corner leaving the frame.
    const uint32_t centre = during.pixel(160, 120);
    EXPECT_GT(qGreen(centre), 200) << SaveTestPicture(during, "failed");
    EXPECT_LT(qRed(centre), 60);
    EXPECT_LT(qBlue(centre), 60);
    // The previewed model: highlighted, 0.1 above the picked point.
    ASSERT_EQ(Model(1)->Draws.size(), 1u);
    EXPECT_EQ(Model(1)->Draws[0].Colour, kMapHighlightColour);
    EXPECT_TRUE(Near(Model(1)->Draws[0].Position, ground + D3DXVECTOR3{0, 0.1f, 0}));
    // The label in the top-right corner.
    EXPECT_GT(changedIn(before, during, label), 20) << SaveTestPicture(during, "failed");
    EXPECT_EQ(changedIn(before, during, QRect(0, 200, 60, 40)), 0);

    // The mouse moves: the cross follows.
    cursor = {100, 150};
    View->RenderFrame();
    EXPECT_GT(qGreen(Picture().pixel(100, 150)), 200);

    // The click picks the point under the mouse; the next frame shows nothing of the selection.
    View->HandleMouseDown(0, cursor);
    View->HandleMouseUp(0, cursor);
    ASSERT_EQ(picked.size(), 1u);
    ASSERT_TRUE(View->GetMouseGroundPoint(ground));
    EXPECT_TRUE(Near(picked[0], ground));
    EXPECT_FALSE(View->IsPositionSelectionInProgress());
    Model(1)->Draws.clear();
    View->RenderFrame();
    EXPECT_TRUE(Model(1)->Draws.empty());
    const QImage after = Picture();
    EXPECT_EQ(changedIn(before, after, label), 0) << SaveTestPicture(after, "failed");
    EXPECT_EQ(after.pixel(100, 150), before.pixel(100, 150));
}

TEST_F(MapRendererTest, AFrameThatRaisesLeavesTheDeviceAsItWas) {
    View = NewView();
    View->SetMap(NewMap(), nullptr);
    View->RenderFrame();
    // The view's menu has faded its icons in: no tick draws unasked.
    for (int i = 0; i < 500 && View->NeedsFrame(); ++i)
        View->TimerTick();
    const TQZViewport viewport{0, 0, 100, 50, 0, 1};
    const D3DXMATRIX world = At(1, 2, 3);
    gl->SetViewport(viewport);
    gl->SetTransform(D3DTS_WORLD, world);
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    View->OnFrameHook = [&](int stage) {
        if (stage != 1) return;
        View->AddMesh(kCameraModel, At(0, 0, 0), 1, false);
        throw std::runtime_error("frame fault");
    };
    View->Invalidate();
    EXPECT_THROW(View->TimerTick(), std::runtime_error);
    EXPECT_EQ(gl->GetViewport(), viewport);
    D3DMATRIX got;
    gl->GetTransform(D3DTS_WORLD, got);
    EXPECT_EQ(got, static_cast<const D3DMATRIX&>(world));
    EXPECT_EQ(gl->GetFVF(), D3DFVF_SCREENVERTEX);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZWRITEENABLE), 0u);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_FALSE(gl->InScene());
    EXPECT_TRUE(View->GetMeshes().empty());
    // The failed frame counts as drawn; the next request draws again.
    const int frames = View->GetFrameStats().Frames;
    View->TimerTick();
    EXPECT_EQ(View->GetFrameStats().Frames, frames);
    View->OnFrameHook = nullptr;
    View->Invalidate();
    View->TimerTick();
    EXPECT_EQ(View->GetFrameStats().Frames, frames + 1);
}

TEST_F(MapRendererTest, ClickCircleRunsHalfASecond) {
    View = NewView();
    View->SetMap(NewMap(), nullptr);
    View->StartClickCircle({0, 0, 0});
    View->RenderFrame();
    EXPECT_TRUE(View->IsClickCircleActive());
    Clock->Advance(250);
    View->RenderFrame();
    SaveTestPicture(Picture(), "circle");
    EXPECT_TRUE(View->IsClickCircleActive());
    Clock->Advance(251);
    View->RenderFrame();
    EXPECT_FALSE(View->IsClickCircleActive());
}

TEST_F(MapRendererTest, ANativeChildOnTheHostThatSkipsAResizeToTheSameRectangle) {
    QWidget host;
    host.resize(640, 480);
    host.show();
    View = NewView(nullptr, &host);
    ASSERT_NE(View->GetPanel(), nullptr);
    EXPECT_EQ(View->GetPanel()->parentWidget(), &host);
    EXPECT_TRUE(View->GetPanel()->testAttribute(Qt::WA_NativeWindow));
    EXPECT_FALSE(View->GetPanel()->isVisible());
    View->RenderFrame();
    EXPECT_TRUE(View->GetPanel()->isVisible());
    const int frames = View->GetFrameStats().Frames;
    View->SetBounds(TQZFloatRect::Create(0, 0, kWidth, kHeight));
    EXPECT_EQ(View->GetFrameStats().Frames, frames);
    View->SetBounds(TQZFloatRect::Create(10, 10, 210, 160));
    EXPECT_EQ(View->GetFrameStats().Frames, frames + 1);
    EXPECT_EQ(View->GetPanel()->geometry(), QRect(10, 10, 200, 150));
    EXPECT_EQ(View->GetViewport().Width, 200u);
    ReleaseMapRenderer(View);
}

// The pane's path in the running program: the view's panel is a native child of a shown screen panel, whose
// own window is a raster surface. The view still gets its swap chain and its frames reach the screen (read
// back from the X server), instead of being drawn into the device's back buffer and never shown.
TEST_F(MapRendererTest, AViewOnAShownScreenPanelPresentsIntoItsWindow) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a window system";
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::red);
    host.setPalette(palette);
    host.resize(400, 300);
    TQZScreenPanel panel(&host);
    panel.setAttribute(Qt::WA_NativeWindow);
    panel.setGeometry(0, 0, 400, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    View = NewView(nullptr, &panel);
    EXPECT_GE(View->GetSwapChainId(), 0) << "no swap chain on the panel's window";
    View->SetMap(NewMap(), nullptr);
    QImage shown;
    double black = 0, red = 1;
    const auto look = [&] {
        View->RenderFrame();
        QCoreApplication::processEvents();
        shown = host.screen()->grabWindow(View->GetPanel()->winId()).toImage();
        if (shown.isNull()) return false;
        int blacks = 0, reds = 0, all = 0;
        for (int y = 0; y < shown.height(); y += 4)
            for (int x = 0; x < shown.width(); x += 4, ++all) {
                const QRgb pixel = shown.pixel(x, y);
                blacks += (pixel & 0xFFFFFF) == 0;
                reds += qRed(pixel) > 200 && qGreen(pixel) < 50 && qBlue(pixel) < 50;
            }
        black = blacks / double(all), red = reds / double(all);
        return black > 0.4 && red == 0;
    };
    // The map's black ground with its grey plane, menu and labels, nowhere the host's red.
    EXPECT_TRUE(QTest::qWaitFor(look, qztest::kHangGuardMs))
        << "black " << black << ", red " << red << "; shown: " << SaveTestPicture(shown, "failed");
    ReleaseMapRenderer(View);
}

TEST_F(MapRendererTest, PaneHooksMakeAndReleaseViews) {
    TQZTestInstalls installs;
    installs.Keep(&PaneMapServices, &SetPaneMapServices);
    TQZPaneMapServices services;
    services.FindMap = [](const TGUID&) { return IQZMapPtr(); };
    SetPaneMapServices(services);
    installs.Add(InstallMapRenderer());
    ASSERT_TRUE(PaneMapServices().FindMap);
    ASSERT_TRUE(PaneMapServices().CreateMapRenderer);
    QWidget host;
    host.resize(400, 300);
    TQZScreenPanel panel(&host);
    panel.resize(400, 300);
    IQZMapRendererPtr renderer =
        PaneMapServices().CreateMapRenderer(&panel, dx.get(), TQZFloatRect::Create(0, 0, 200, 100), nullptr);
    ASSERT_NE(renderer, nullptr);
    TQZMapPtr map = NewMap();
    renderer->ShowNode(map, nullptr);
    EXPECT_EQ(map->GetSessionUsers(), 1);
    EXPECT_EQ(renderer->GetCurrentNode(), map->GetRoot());
    PaneMapServices().ReleaseMapRenderer(renderer);
    EXPECT_EQ(map->GetSessionUsers(), 0);
}

} // namespace

namespace {

TEST_F(MapRendererTest, AGroundClickTurnsTheNearestAblePTZCamera) {
    m_installs.SetAt(&SetMapNodeReader, mntCamera,
                     [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
                         return TQZMapNode::CreateFromData<FakePTZNode>(map, record);
                     });
    struct TRow {
        const char* Name;
        TPTZAnswers Gate, Yard;
        const char* Looks; // "" when no camera turns
    };
    const TRow rows[] = {
        {"nearest wins", {5}, {3}, "Yard"},
        {"equal keeps the earlier", {3}, {3}, "Gate"},
        {"out of reach skipped", {5}, {0}, "Gate"},
        {"negative skipped", {-1}, {4}, "Yard"},
        {"no position", {5}, {3, false}, "Gate"},
        {"no footprint", {5}, {3, true, false}, "Gate"},
        {"calibrating", {5}, {3, true, true, true}, "Gate"},
        {"following on its own", {5}, {3, true, true, false, true}, ""},
        {"none able", {0}, {-2}, ""},
    };
    View = NewView();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        PTZAnswers() = {{"Gate", row.Gate}, {"Yard", row.Yard}};
        FakePTZNode::Looks.clear();
        TQZMapPtr map = NewMap();
        View->SetMap(map, map->GetRoot()->GetChild(0));
        View->RotatePTZToPoint({1, 0, 1});
        const std::vector<std::string> expected =
            std::string(row.Looks).empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Looks};
        EXPECT_EQ(FakePTZNode::Looks, expected);
        EXPECT_EQ(View->IsClickCircleActive(), !expected.empty());
        Clock->Advance(kMapClickCircleTime + 1);
        View->RenderFrame();
        EXPECT_FALSE(View->IsClickCircleActive());
    }
    View->SetMap(nullptr, nullptr);
    // Without a current node nothing is searched.
    EXPECT_EQ(View->FindPTZCameraFor({0, 0, 0}), nullptr);
}

TEST_F(MapRendererTest, ACameraOfNoRegistryIsNotDragged) {
    View = NewView();
    TQZMapPtr map = NewMap();
    View->SetMap(map, map->GetRoot()->GetChild(0));
    IQZMapNodeRendererPtr gate = View->FindCameraRenderer(kCamera1);
    ASSERT_NE(gate, nullptr);
    EXPECT_FALSE(View->StartCameraDrag(gate, false));
    EXPECT_FALSE(View->IsCameraDragActive());
    EXPECT_FALSE(View->StartCameraDrag(View->GetCurrentNodeRenderer(), false)); // not a camera
    EXPECT_FALSE(View->StartCameraDrag(nullptr, false));
}

// A view showing "Harbour" with "Gate" projecting its live picture, and a picture source for it.
class MapSceneTest : public MapRendererTest {
  protected:
    void SetUp() override {
        MapRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        View = NewView();
        // Every frame is the test's own tick.
        View->SetOwnTimerRunning(false);
        Map = NewMap();
        View->SetMap(Map, Map->GetRoot()->GetChild(0));
        Gate = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(View->FindCameraRenderer(kCamera1));
        ASSERT_NE(Gate, nullptr);
        AimDownAndProject(Gate->GetCameraNode());
        View->SetCamera({0, 60, -60}, {0, 0, 0});
        Deliver = Gate->MakeFrameHandler();
        NewPicture();
        Settle();
    }
    // A new picture of the camera, handed to the view as the delivery thread hands it, until the view asks
    // for a frame (the redraw is posted to the event loop; a picture the decoder skips asks for none).
    void NewPicture() {
        for (int i = 0; i < 5 && !View->NeedsFrame(); ++i) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            frame->Assign(true, true, false, Maker.Encode(Maker.NewPicture()).Frame, nullptr, nullptr);
            Deliver(nullptr, frame, false);
            for (int j = 0; j < 200 && !View->NeedsFrame(); ++j)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // Ticks until the view rests; returns the last frame's picture.
    QImage Settle() {
        for (int i = 0; i < 500 && View->NeedsFrame(); ++i) {
            QCoreApplication::processEvents();
            View->TimerTick();
        }
        EXPECT_FALSE(View->NeedsFrame());
        return Picture();
    }
    // The same frame drawn whole.
    QImage WholeFrame() {
        View->Invalidate();
        View->TimerTick();
        return Picture();
    }
    static int DifferentPixels(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                count += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
        return count;
    }
    TQZMapPtr Map;
    std::shared_ptr<TQZMapNodeCameraRenderer> Gate;
    TQZTestFrameMaker Maker{TQZTestStreamFormat::OwnMJPEG, 320, 240, {}, ""};
    TQZVideoFrameHandler Deliver;
};

// A new picture alone puts the kept scene back and draws the projection over it: the frame is the whole
// frame's, pixel for pixel, and the picture in it is the new one.
TEST_F(MapSceneTest, ANewPictureOverTheKeptSceneIsTheWholeFrame) {
    const QImage before = WholeFrame();
    ASSERT_TRUE(Gate->IsProjectionInView());
    const TQZMapRenderer::TFrameStats start = View->GetFrameStats();
    EXPECT_GE(start.ScenesKept, 1);
    for (int picture = 0; picture < 3; ++picture) {
        const int reused = View->GetFrameStats().ScenesReused;
        NewPicture();
        ASSERT_TRUE(View->NeedsFrame());
        View->TimerTick();
        const QImage kept = Picture();
        EXPECT_EQ(View->GetFrameStats().ScenesReused, reused + 1);
        if (picture == 0) {
            EXPECT_GT(DifferentPixels(kept, before), 0) << SaveTestPicture(before, "before");
        }
        const QImage whole = WholeFrame();
        EXPECT_EQ(DifferentPixels(kept, whole), 0)
            << SaveTestPicture(kept, "kept") << " " << SaveTestPicture(whole, "whole");
        if (picture == 0) SaveTestPicture(kept, "kept");
    }
    EXPECT_EQ(View->GetFrameStats().ScenesKept, start.ScenesKept + 3);
}

// Whatever changes the scene under the picture makes the next picture's frame draw the whole scene again,
// and that frame is the whole frame's.
TEST_F(MapSceneTest, TheKeptSceneIsDrawnAgainWhenTheSceneChanges) {
    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    TQZMapNodePtr site = Map->GetRoot()->GetChild(0);
    TQZMapNodePtr pier;
    const TCase cases[] = {
        {"view moved",
         [&] {
             View->SetCamera({5, 50, -55}, {2, 0, 1});
         }},
        {"view mode", [&] { View->ChangeView(); }},
        {"node added",
         [&] {
             pier = CreateMapNodeSite(Map, {-20, 0, 10}, GUID_NULL, "Pier");
             site->AddChild(pier, true);
         }},
        {"node removed", [&] { site->RemoveChild(pier, true); }},
        {"content changed", [&] { NoteMapContentChanged(); }},
        {"resized", [&] { View->SetBounds(TQZFloatRect::Create(0, 0, kWidth - 40, kHeight - 20)); }},
        {"device lost", [&] { gl->SetLostStateForTest(D3DERR_DEVICENOTRESET); }},
        {"map changed",
         [&] {
             TQZMapPtr other = NewMap();
             View->SetMap(other, other->GetRoot()->GetChild(0));
             Gate = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(View->FindCameraRenderer(kCamera1));
             AimDownAndProject(Gate->GetCameraNode());
             Deliver = Gate->MakeFrameHandler();
             Map = other;
         }},
    };
    for (const TCase& change : cases) {
        SCOPED_TRACE(change.Name);
        WholeFrame();
        NewPicture();
        Settle();
        const TQZMapRenderer::TFrameStats start = View->GetFrameStats();
        change.Change();
        NewPicture();
        View->TimerTick();
        const QImage after = Picture();
        gl->SetLostStateForTest(0);
        // A resize draws its whole frame at once; the picture after it may reuse that.
        if (std::string(change.Name) != "resized") {
            EXPECT_EQ(View->GetFrameStats().ScenesReused, start.ScenesReused);
        }
        EXPECT_GT(View->GetFrameStats().ScenesKept, start.ScenesKept);
        const QImage whole = WholeFrame();
        EXPECT_EQ(DifferentPixels(after, whole), 0)
            << SaveTestPicture(after, std::string("after-") + change.Name) << " "
            << SaveTestPicture(whole, std::string("whole-") + change.Name);
        // The next picture reuses the scene drawn anew.
        const int reused = View->GetFrameStats().ScenesReused;
        NewPicture();
        View->TimerTick();
        EXPECT_EQ(View->GetFrameStats().ScenesReused, reused + 1);
    }
}

} // namespace

} // namespace QZMapRenderer_test
