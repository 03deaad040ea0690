// Buildings and their levels: the "FloorNum" record, the stacked layout, the arrow pad's moves with their
// animations and the view's fast mode, deleting levels (the last one refused, the others renumbered), the
// floor's circle menu, and under Xvfb a level's plan drawn in the building view at its alpha and size. The
// view, the map and the client map manager are test doubles; the drawing test writes its picture beside the
// output.
#include "maps/nodes/QZMapNodeFloor.h"

#include <QImage>
#include <cmath>

#include "foundation/QZTickCount.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/maps/NullMap.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapNodeFloor_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{1A2B3C4D-1111-2222-3333-444455556666}");

// The fades count on the tick: every reading is one millisecond later.
uint32_t g_tick = 1000;
uint32_t SteppingTick() {
    return ++g_tick;
}

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-4f) {
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") is not ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

class FakeMap : public TNullMap {
  public:
    FakeMap() : TNullMap(kMapID) {}
};

// The map view with the building view's extras; its camera is an eye and a look-at point.
class FakeView : public IQZMapNodeRendererHost, public IQZMapBuildingView {
  public:
    int GetTexture(uint8_t index) override { return 100 + index; }
    void RestoreVertexFormat() override {}
    void BeginFastMode(std::source_location) override { ++FastMode; }
    void EndFastMode(std::source_location) override { --FastMode; }
    D3DXVECTOR2 GetCaptionSize(double scale) override { return {float(500 * scale), float(100 * scale)}; }
    bool PickModel(const TGUID&, QPoint, D3DXVECTOR3&, const D3DXMATRIX&) override { return false; }
    bool GetModelBounds(const TGUID&, D3DXVECTOR3&, D3DXVECTOR3&) override { return false; }
    void AddMesh(const TGUID&, const D3DXMATRIX&, float, bool) override {}
    void AddMeshWithCaption(const TGUID&, const D3DXMATRIX&, float, const TQZMapCaptionData&, bool) override {
    }
    TQZDirectX* GetDirectX() override { return DirectX; }
    bool HasOption(uint8_t option) override { return option == kMapOptionEditing && Editing; }
    void SetNodeAction(uint8_t) override {}
    D3DXVECTOR3 GetEyePosition() override { return Eye; }
    IQZMapQuadFrustumPtr GetFrustum() override { return CreateVisibleMapQuadFrustum(); }
    TQZViewport GetViewport() override { return {0, 0, kWidth, kHeight, 0, 1}; }
    QPoint GetCursorClientPos() override { return {160, 120}; }
    void GetRay(int x, int y, D3DXVECTOR3& origin, D3DXVECTOR3& direction, const D3DXMATRIX&) override {
        origin = {float(x), 100, float(y)};
        direction = {0, -1, 0};
    }
    IQZMapPtr GetMap() override { return Map; }

    uint8_t GetViewMode() override { return ViewMode; }
    void ChangeView() override { ViewMode = ViewMode == 0 ? 1 : 0; }
    void SetMenuItemDisabled(const std::string& key, bool disabled) override {
        MenuLog.push_back(key + (disabled ? " off" : " on"));
    }
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) override { Eye = eye, LookAt = lookAt; }
    D3DXVECTOR3 GetLookAt() override { return LookAt; }
    void RotateCamera(const D3DXVECTOR3& angles) override { Turns.push_back(angles); }
    void UpdateHover(bool) override { ++Hovers; }

    int FastMode = 0, Hovers = 0;
    uint8_t ViewMode = 0;
    bool Editing = false;
    D3DXVECTOR3 Eye{0, 100, 0}, LookAt{0, 0, 0};
    std::vector<std::string> MenuLog;
    std::vector<D3DXVECTOR3> Turns;
    TQZDirectX* DirectX = nullptr;
    IQZMapPtr Map;
};

class FakeItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        if (type == stModel) return nullptr;
        for (const auto& [id, renderer] : Images)
            if (id == itemID) return renderer;
        return nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    std::vector<std::pair<TGUID, IQZMapImageRendererPtr>> Images;
};

class FloorTest : public ::testing::Test {
  protected:
    // The floor kinds and the item store, put back before the building and its renderers go.
    TQZTestInstalls m_installs;
    FloorTest() {
        m_installs.Add(InstallMapNodeFloor());
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
        View->Map = Map;
    }
    ~FloorTest() override { m_installs.Undo(); }
    // A building with count levels "L0", "L1" ..., numbered in order; its renderer mirrors it.
    void MakeBuilding(int count) {
        Building = CreateMapNodeBuilding(Map, {5, 0, 5}, GUID_NULL, "Tower");
        for (int i = 0; i < count; ++i) {
            TQZMapNodeFloorPtr floor = CreateMapNodeFloor(Map, {0, 0, 0}, "L" + std::to_string(i));
            floor->SetFloorNum(i);
            Building->AddChild(floor, false);
        }
        Renderer = std::dynamic_pointer_cast<TQZMapNodeBuildingRenderer>(Building->CreateRenderers(View));
        ASSERT_TRUE(Renderer);
    }
    TQZMapNodeFloorRenderer* Floor(int i) {
        return dynamic_cast<TQZMapNodeFloorRenderer*>(Renderer->GetChildRenderer(i).get());
    }
    float FloorY(int i) { return Floor(i)->GetNode()->GetPosition().y; }
    // Frames until the floors and the eye have stopped (bounded).
    int RunFrames() {
        int frames = 0;
        do {
            Renderer->Render(nullptr, true);
            ++frames;
        } while (Renderer->GetMoveState() != kFloorMoveIdle && frames < 500);
        return frames;
    }
    bool AnyFloorMoving() {
        for (int i = 0; i < Renderer->GetChildRendererCount(); ++i)
            if (Floor(i)->GetPositionAnimator()->GetActive()) return true;
        return false;
    }

    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    std::shared_ptr<FakeItems> Items = std::make_shared<FakeItems>();
    TQZMapNodeBuildingPtr Building;
    std::shared_ptr<TQZMapNodeBuildingRenderer> Renderer;
    // Declared last, so it is undone first: the building and its renderers are dropped on the real clock.
    TQZScopedTickCountSource m_scopedTickCountSource{&SteppingTick};
};

TEST_F(FloorTest, FloorNumTravelsWithTheRecord) {
    // A new level has no number until its building gives it one.
    TQZMapNodeFloorPtr fresh = CreateMapNodeFloor(Map, {1, 0, 2}, "Ground");
    EXPECT_EQ(fresh->GetFloorNum(), -1);
    EXPECT_EQ(fresh->GetNodeType(), mntFloor);
    EXPECT_EQ(fresh->GetDisplayName(), "Ground");

    fresh->SetFloorNum(3);
    IQZDataPtr record = CreateQZData();
    fresh->SaveToQZData(record);
    ASSERT_TRUE(record->GetQZData("NodeData")->Exists("FloorNum"));
    EXPECT_EQ(record->GetQZData("NodeData")->GetInteger("FloorNum", 0), 3);

    // The model's factory reads floor and building records as their classes once installed.
    TQZMapNodePtr back = CreateMapNode(Map, record);
    auto floor = std::dynamic_pointer_cast<TQZMapNodeFloor>(back);
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->GetFloorNum(), 3);

    // A record without the key loads as -1.
    record->GetQZData("NodeData")->Remove("FloorNum");
    floor = std::dynamic_pointer_cast<TQZMapNodeFloor>(CreateMapNode(Map, record));
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->GetFloorNum(), -1);

    IQZDataPtr buildingRecord = BuildNodeCreateData(mntBuilding, {0, 0, 0}, "Tower", GUID_NULL);
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZMapNodeBuilding>(CreateMapNode(Map, buildingRecord)));
    SetMapNodeReader(mntFloor, nullptr);
    EXPECT_FALSE(std::dynamic_pointer_cast<TQZMapNodeFloor>(CreateMapNode(Map, record)));
}

TEST_F(FloorTest, FloorsStackAroundTheCurrentOne) {
    MakeBuilding(3);
    EXPECT_EQ(FloorY(0), 0.0f);
    EXPECT_EQ(FloorY(1), 4.5f) << "the floors above the current one are lifted";
    EXPECT_EQ(FloorY(2), 6.0f);

    Renderer->GoUp();
    Renderer->LayoutFloors();
    EXPECT_EQ(Renderer->GetCurrentFloor(), 1);
    const float ys[] = {0.0f, 1.5f, 6.0f};
    const uint8_t alphas[] = {32, 255, 32};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FloorY(i), ys[i]);
        EXPECT_EQ(Floor(i)->GetAlpha(), alphas[i]);
        EXPECT_EQ(Floor(i)->GetCurrent(), i == 1);
    }
    // The stack position adds five units a floor number.
    EXPECT_TRUE(Near(Floor(2)->GetStackPosition(), {0, 16, 0}));
    // A 1024 x 768 plan fills six by four units.
    EXPECT_EQ(TQZMapNodeFloorRenderer::StackedPlanRect(1024, 768), (TQZRect{-3, -2, 3, 2}));
}

TEST_F(FloorTest, EnteringTheBuildingPlacesTheEyeInFastModeThenRests) {
    MakeBuilding(2);
    Renderer->AcquireCurrentImage();
    EXPECT_EQ(View->ViewMode, 1) << "a building is shown in 3D";
    EXPECT_EQ(View->FastMode, 1) << "held for the first frame";
    EXPECT_EQ(View->MenuLog, (std::vector<std::string>{"view off", "imgswitch off"}));
    Renderer->Render(nullptr, true);
    EXPECT_EQ(View->FastMode, 0) << "let go once nothing moves";
    EXPECT_TRUE(Near(View->Eye, {-6, 4, -6}));
    EXPECT_TRUE(Near(View->LookAt, {0, 0, 0}));
    EXPECT_TRUE(Renderer->GetFloorMenu()->IsOpen());
    // Only the first frame places the eye.
    View->Eye = {1, 2, 3};
    Renderer->Render(nullptr, true);
    EXPECT_TRUE(Near(View->Eye, {1, 2, 3}));

    Renderer->ReleaseCurrentImage();
    Renderer->ReleaseCurrentImage();
    EXPECT_EQ(View->FastMode, 0);
    EXPECT_EQ(View->MenuLog.back(), "view on");
}

TEST_F(FloorTest, StepsUpAndDownRunTheAnimations) {
    MakeBuilding(2);
    Renderer->AcquireCurrentImage();
    Renderer->Render(nullptr, true);
    View->Eye = {-6, 4, -6}, View->LookAt = {0, 0, 0};

    // Down on the lowest floor changes nothing.
    Renderer->GoDown(true, true);
    EXPECT_EQ(Renderer->GetMoveState(), kFloorMoveIdle);
    EXPECT_EQ(Renderer->GetCurrentFloor(), 0);
    EXPECT_FALSE(Renderer->GetCameraAnimator()->GetActive());

    // Up: the upper floor drops from its lifted place, fades in, and the eye rises 1.5 with its look-at.
    EXPECT_TRUE(Renderer->MouseWheel(120));
    EXPECT_EQ(Renderer->GetMoveState(), kFloorMoveUp);
    EXPECT_EQ(Renderer->GetCurrentFloor(), 1);
    EXPECT_TRUE(Floor(1)->GetPositionAnimator()->GetActive());
    EXPECT_TRUE(Floor(1)->GetColourAnimator()->IsColorAnimating());
    EXPECT_TRUE(Floor(0)->GetColourAnimator()->IsColorAnimating());
    // A down step while moving up is ignored.
    Renderer->GoDown(true, true);
    EXPECT_EQ(Renderer->GetCurrentFloor(), 1);
    const int frames = RunFrames();
    EXPECT_GT(frames, 2) << "the move takes the animator's own steps";
    EXPECT_LT(frames, 500);
    EXPECT_EQ(FloorY(1), 1.5f);
    EXPECT_EQ(Floor(1)->GetAlpha(), 255);
    EXPECT_EQ(Floor(0)->GetAlpha(), 32);
    EXPECT_TRUE(Near(View->Eye, {-6, 5.5f, -6}));
    EXPECT_TRUE(Near(View->LookAt, {0, 1.5f, 0}));
    EXPECT_GT(View->Hovers, 0);
    EXPECT_EQ(View->FastMode, 0) << "fast mode is let go once nothing moves";

    // Up on the top floor only marks the move, cleared in the next idle frame.
    Renderer->GoUp();
    EXPECT_EQ(Renderer->GetMoveState(), kFloorMoveUp);
    EXPECT_EQ(Renderer->GetCurrentFloor(), 1);
    EXPECT_FALSE(Renderer->GetCameraAnimator()->GetActive());
    Renderer->Render(nullptr, true);
    EXPECT_EQ(Renderer->GetMoveState(), kFloorMoveIdle);

    // Down again: the floor goes back to its lifted place and the eye down 1.5.
    EXPECT_TRUE(Renderer->MouseWheel(-120));
    EXPECT_EQ(Renderer->GetMoveState(), kFloorMoveDown);
    EXPECT_EQ(Renderer->GetCurrentFloor(), 0);
    RunFrames();
    EXPECT_EQ(FloorY(1), 4.5f);
    EXPECT_EQ(Floor(0)->GetAlpha(), 255);
    EXPECT_EQ(Floor(1)->GetAlpha(), 32);
    EXPECT_TRUE(Near(View->Eye, {-6, 4, -6}));
}

TEST_F(FloorTest, QuickStepsAddUpAndTurnsWaitForTheFloors) {
    MakeBuilding(3);
    View->Eye = {0, 10, 0};
    Renderer->GoUp();
    // Turning is refused while floors move (counted in the last frame).
    Renderer->Render(nullptr, true);
    ASSERT_GT(Renderer->GetMovingFloors(), 0);
    Renderer->TurnRight();
    EXPECT_TRUE(View->Turns.empty());
    Renderer->GoUp();
    EXPECT_TRUE(Near(Renderer->GetCameraAnimator()->GetTarget(), {0, 13, 0}));
    RunFrames();
    EXPECT_TRUE(Near(View->Eye, {0, 13, 0}));

    Renderer->TurnRight();
    Renderer->TurnLeft();
    ASSERT_EQ(View->Turns.size(), 2u);
    EXPECT_NEAR(View->Turns[0].x, std::numbers::pi / 8, 1e-6);
    EXPECT_EQ(View->Turns[0].y, 0.0f);
    EXPECT_NEAR(View->Turns[1].x, -std::numbers::pi / 8, 1e-6);
}

TEST_F(FloorTest, TheLastLevelIsNeverDeleted) {
    std::vector<TQZMessageBoxRequest> boxes;
    TQZScopedMessageBoxProc scriptedBoxes([&](const TQZMessageBoxRequest& request) {
        boxes.push_back(request);
        return mrYes;
    });
    MakeBuilding(1);
    Floor(0)->DeleteClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot delete the last level!");
    EXPECT_EQ(boxes[0].Type, mtWarning);
    EXPECT_EQ(boxes[0].Buttons, TMsgDlgButtons(mbOK));
    EXPECT_EQ(Building->GetChildCount(), 1);

    boxes.clear();
    MakeBuilding(2);
    Floor(1)->DeleteClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Type, mtConfirmation);
    EXPECT_EQ(Building->GetChildCount(), 1);
    EXPECT_EQ(Map->Removed, (std::vector<std::string>{"L1"}));
}

TEST_F(FloorTest, RemovingLevelsRenumbersThem) {
    MakeBuilding(4);
    // A middle level goes: the others are numbered by their order again.
    TQZMapNodePtr second = Building->GetChild(1);
    Building->RemoveChild(second, false);
    Renderer->RemoveChildRenderer(Renderer->GetChildRenderer(1));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto floor = std::dynamic_pointer_cast<TQZMapNodeFloor>(Building->GetChild(i));
        EXPECT_EQ(floor->GetFloorNum(), i);
    }
    EXPECT_EQ(Building->GetChild(1)->GetDisplayName(), "L2");
    EXPECT_EQ(FloorY(2), 6.0f);

    // The current top level goes: the view moves one floor down, only the eye animated.
    View->Eye = {0, 10, 0};
    Renderer->GoUp();
    RunFrames();
    Renderer->GoUp();
    RunFrames();
    ASSERT_EQ(Renderer->GetCurrentFloor(), 2);
    Building->RemoveChild(Building->GetChild(2), false);
    Renderer->RemoveChildRenderer(Renderer->GetChildRenderer(2));
    EXPECT_EQ(Renderer->GetCurrentFloor(), 1);
    EXPECT_TRUE(Floor(1)->GetCurrent());
    EXPECT_FALSE(AnyFloorMoving());
    EXPECT_TRUE(Renderer->GetCameraAnimator()->GetActive());
    EXPECT_TRUE(Near(Renderer->GetCameraAnimator()->GetTarget(), {0, 11.5f, 0}));
    EXPECT_EQ(FloorY(0), 0.0f);
    EXPECT_EQ(FloorY(1), 1.5f);
}

TEST_F(FloorTest, TheFloorMenuOpensOnlyForEditing) {
    MakeBuilding(2);
    TQZMapNodeFloorRenderer* floor = Floor(0);
    // Only delete and properties are offered.
    for (const char* key : {"move", "rotate", "scale"})
        EXPECT_EQ(floor->GetMenu()->RemoveItem(key), -1) << key;
    floor->ShowMenu(true, nullptr);
    EXPECT_FALSE(floor->MenuIsOpen());
    View->Editing = true;
    floor->ShowMenu(true, nullptr);
    EXPECT_TRUE(floor->MenuIsOpen());
    EXPECT_EQ(floor->GetMenu()->RemoveItem("delete"), 0);
    EXPECT_EQ(floor->GetMenu()->RemoveItem("prop"), 0);

    // The properties open the level and building dialogs of the map's dialogs with the view, its map and the
    // renderer; a map without dialogs opens nothing.
    floor->ShowProperties();
    Renderer->ShowProperties();
    std::vector<const void*> opened;
    auto proc = [&](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                    const IQZMapNodeRendererPtr& renderer) {
        EXPECT_EQ(view, IQZMapNodeRendererHostPtr(View));
        EXPECT_EQ(map, IQZMapPtr(Map));
        opened.push_back(renderer->GetObject());
    };
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->ModifyLevel = proc;
    dialogs->ModifyBuilding = proc;
    Map->Dialogs = dialogs;
    floor->ShowProperties();
    Renderer->ShowProperties();
    Map->Dialogs = nullptr;
    EXPECT_EQ(opened, (std::vector<const void*>{floor->GetObject(), Renderer->GetObject()}));
}

// ---------------------------------------------------------------------------------------------------------
// Under Xvfb

class FloorGLTest : public FloorTest {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("floors", kWidth, kHeight));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 1);
        gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetFVF(D3DFVF_MAPVERTEX);
        // Straight down at the origin, forty pixels a map unit: world (x, z) at pixel (160 + 40x, 120 - 40z).
        D3DXMATRIX identity, view, proj;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, kWidth / 40.0f, kHeight / 40.0f, 1, 1000);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, *D3DXMatrixIdentity(&identity));
        View->DirectX = dx.get();
    }
    void TearDown() override {
        View->DirectX = nullptr;
        Renderer.reset();
        Building.reset();
        Items->Images.clear();
        dx.reset();
    }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    QImage DrawFloor(int i) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        EXPECT_EQ(Floor(i)->RenderModel(dx.get()), D3D_OK);
        return Picture();
    }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
};

TEST_F(FloorGLTest, StackedPlansAreDrawnAtTheirAlphaAndSize) {
    QImage white(1024, 768, QImage::Format_RGB32);
    white.fill(0xFFFFFFFF);
    const TGUID picture = CreateNewGUID();
    Items->Images.push_back({picture, CreateMapImageRenderer(CreateMapImage(PictureForm(white)), dx.get())});
    MakeBuilding(3);
    for (int i = 0; i < 3; ++i)
        Building->GetChild(i)->SetImages({{picture, CreateEmptyMapImageInfo()}});
    Renderer->GoUp();
    Renderer->LayoutFloors();
    ASSERT_EQ(Renderer->GetCurrentFloor(), 1);

    // The current floor is opaque and fills (-3, -2) to (3, 2): pixels 40..280 across, 40..200 down.
    QImage current = DrawFloor(1);
    SaveTestPicture(current, "current");
    EXPECT_TRUE(PixelIs(current, 200, 120, 0xFFFFFF, 3));
    EXPECT_TRUE(PixelIs(current, 276, 120, 0xFFFFFF, 3));
    EXPECT_TRUE(PixelIs(current, 284, 120, 0x000000, 3));
    EXPECT_TRUE(PixelIs(current, 200, 196, 0xFFFFFF, 3));
    EXPECT_TRUE(PixelIs(current, 200, 204, 0x000000, 3));
    EXPECT_FLOAT_EQ(Floor(1)->GetDrawnBounds().Width, 6.0f);
    EXPECT_FLOAT_EQ(Floor(1)->GetDrawnBounds().Height, 4.0f);

    // The floors below and above are drawn at alpha 32 over the black background.
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        QImage other = DrawFloor(i);
        SaveTestPicture(other, "other" + std::to_string(i));
        EXPECT_TRUE(PixelIs(other, 200, 120, 0x202020, 4));
        EXPECT_TRUE(PixelIs(other, 284, 120, 0x000000, 3));
    }

    // The hit box is the drawn plan at the floor's height: the fake view's rays go straight down at (x, y).
    DrawFloor(1);
    D3DXVECTOR3 hit;
    ASSERT_TRUE(Floor(1)->HitTest({2, -1}, hit));
    EXPECT_TRUE(Near(hit, {2, 1.5f + 0.001f, -1}, 1e-3f));
    EXPECT_FALSE(Floor(1)->HitTest({4, 0}, hit));
    EXPECT_FALSE(Floor(1)->HitTest({0, 3}, hit));

    // A hot floor is tinted.
    Floor(1)->SetHot(true);
    QImage hot = DrawFloor(1);
    Floor(1)->SetHot(false);
    EXPECT_TRUE(PixelIs(hot, 200, 120, 0xFF4040, 4));
}

} // namespace

} // namespace QZMapNodeFloor_test
