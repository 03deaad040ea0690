// The map node renderers: the renderer tree mirrors the node tree, world matrices, camera views, picture
// placement, picking, and under Xvfb the image plane or placeholder box with its caption, the children's
// models queued with the view, the circle menu opened, run and closed, and the image layers' states put back.
// The view and the client map manager are test doubles; the drawing test writes its picture beside the
// output.
#include "maps/view/QZMapNodeRenderer.h"

#include <QImage>
#include <cmath>
#include <numbers>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/maps/NullMap.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapNodeRenderer_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{0A0B0C0D-1111-2222-3333-444455556666}");

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-4f) {
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") is not ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

D3DXVECTOR3 Translation(const D3DXMATRIX& m) {
    return {m(3, 0), m(3, 1), m(3, 2)};
}

// The map: the shell's map and the nodes' host; records removals.
class FakeMap : public TNullMap {
  public:
    FakeMap() : TNullMap(kMapID) {}
};

// The map view: a top-down view whose rays go straight down through (x, y) of the view to (x, 0, y);
// model hits are scripted per mesh.
class FakeView : public IQZMapNodeRendererHost {
  public:
    int GetTexture(uint8_t index) override { return Textures.empty() ? 100 + index : Textures.at(index); }
    void RestoreVertexFormat() override { ++VertexFormatRestored; }
    void BeginFastMode(std::source_location) override { ++FastMode; }
    void EndFastMode(std::source_location) override { --FastMode; }
    D3DXVECTOR2 GetCaptionSize(double scale) override { return {float(500 * scale), float(100 * scale)}; }
    bool PickModel(const TGUID& modelID, QPoint, D3DXVECTOR3& hit, const D3DXMATRIX&) override {
        for (const auto& [id, point] : Hits)
            if (id == modelID) {
                hit = point;
                return true;
            }
        return false;
    }
    bool GetModelBounds(const TGUID& modelID, D3DXVECTOR3& boxMin, D3DXVECTOR3& boxMax) override {
        if (IsNullGUID(modelID)) return false;
        boxMin = {-5, 0, -5}, boxMax = {5, 3, 5};
        return true;
    }
    void AddMesh(const TGUID& modelID, const D3DXMATRIX& world, float scale, bool highlight) override {
        Meshes.push_back({modelID, world, scale, highlight, {}});
    }
    void AddMeshWithCaption(const TGUID& modelID, const D3DXMATRIX& world, float scale,
                            const TQZMapCaptionData& caption, bool highlight) override {
        Meshes.push_back({modelID, world, scale, highlight, caption});
    }
    // A node without a model is queued as its icon: kept with the models, its ID null.
    void AddStandIn(uint8_t texture, const D3DXMATRIX& world, float scale, const TQZMapCaptionData& caption,
                    bool highlight) override {
        Meshes.push_back({GUID_NULL, world, scale, highlight, caption});
        StandInTextures.push_back(texture);
    }
    TQZDirectX* GetDirectX() override { return DirectX; }
    bool HasOption(uint8_t option) override { return option == kMapOptionEditing && Editing; }
    void SetNodeAction(uint8_t action) override { NodeAction = action; }
    D3DXVECTOR3 GetEyePosition() override { return Eye; }
    IQZMapQuadFrustumPtr GetFrustum() override { return CreateVisibleMapQuadFrustum(); }
    TQZViewport GetViewport() override { return {0, 0, kWidth, kHeight, 0, 1}; }
    QPoint GetCursorClientPos() override { return Cursor; }
    void GetRay(int x, int y, D3DXVECTOR3& origin, D3DXVECTOR3& direction, const D3DXMATRIX&) override {
        origin = {float(x), 100, float(y)};
        direction = {0, -1, 0};
    }
    IQZMapPtr GetMap() override { return Map; }

    struct TMesh {
        TGUID ID;
        D3DXMATRIX World;
        float Scale;
        bool Highlight;
        TQZMapCaptionData Caption;
    };
    std::vector<int> Textures;
    int VertexFormatRestored = 0, FastMode = 0;
    uint8_t NodeAction = 0;
    bool Editing = false;
    D3DXVECTOR3 Eye{0, 100, 0};
    QPoint Cursor{160, 120};
    TQZDirectX* DirectX = nullptr;
    IQZMapPtr Map;
    std::vector<std::pair<TGUID, D3DXVECTOR3>> Hits;
    std::vector<TMesh> Meshes;
    std::vector<uint8_t> StandInTextures;
};

// The client map manager: pictures by ID, and a log of the users it was told about.
class FakeItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool,
                                               TQZMapStoreType type, TQZDirectX*) override {
        EXPECT_EQ(mapID, kMapID);
        if (type == stModel) return IsNullGUID(itemID) ? nullptr : Model;
        for (const auto& [id, renderer] : Images)
            if (id == itemID) return renderer;
        return nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID& itemID, TQZDirectX*) override {
        Log.push_back("acquire " + GUIDToName(itemID));
        return 1;
    }
    int32_t ReleaseItem(const TGUID&, const TGUID& itemID, TQZDirectX*) override {
        Log.push_back("release " + GUIDToName(itemID));
        return 0;
    }
    void UnloadItem(const TGUID&, const TGUID& itemID) override {
        Log.push_back("unload " + GUIDToName(itemID));
    }
    std::vector<std::pair<TGUID, IQZMapImageRendererPtr>> Images;
    IQZMapStoreItemRendererPtr Model;
    std::vector<std::string> Log;
};

// Left half red, right half blue.
QImage TwoColours(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, x < width / 2 ? 0xFFFF0000 : 0xFF0000FF);
    return picture;
}

class NodeRendererTest : public ::testing::Test {
  protected:
    // The node renderers and the item store, put back before the fakes go.
    TQZTestInstalls m_installs;
    NodeRendererTest() {
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
        View->Map = Map;
    }
    ~NodeRendererTest() override { m_installs.Undo(); }
    TQZMapNodePtr Plain(std::string_view name, const D3DXVECTOR3& position, const TGUID& mesh = GUID_NULL) {
        return CreatePlainMapNode(Map, BuildNodeCreateData(mntCamera, position, name, mesh));
    }
    std::shared_ptr<TQZMapNodeRenderer> RendererOf(const TQZMapNodePtr& node) {
        return std::dynamic_pointer_cast<TQZMapNodeRenderer>(node->CreateRenderers(View));
    }

    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    std::shared_ptr<FakeItems> Items = std::make_shared<FakeItems>();
};

TEST_F(NodeRendererTest, TheRendererTreeMirrorsTheNodeTree) {
    TQZMapNodePtr root = CreateMapNodeRoot(Map, {0, 0, 0}, "Harbour map");
    TQZMapNodePtr site = CreateMapNodeSite(Map, {10, 0, 5}, GUID_NULL, "Plant");
    root->AddChild(site, false);
    site->AddChild(Plain("Gate", {1, 0, 1}), false);
    site->AddChild(Plain("Yard", {2, 0, 2}), false);

    auto top = RendererOf(root);
    ASSERT_TRUE(top);
    EXPECT_TRUE(dynamic_cast<TQZMapNodeRootRenderer*>(top.get()));
    EXPECT_EQ(top->GetNode(), root);
    ASSERT_EQ(top->GetChildRendererCount(), 1);
    IQZMapNodeRendererPtr siteRenderer = top->GetChildRenderer(0);
    EXPECT_TRUE(dynamic_cast<TQZMapNodeSiteRenderer*>(siteRenderer.get()));
    EXPECT_EQ(siteRenderer->GetParentRenderer(), top);
    ASSERT_EQ(siteRenderer->GetChildRendererCount(), 2);
    EXPECT_EQ(siteRenderer->GetChildRenderer(1)->GetNode()->GetDisplayName(), "Yard");
    EXPECT_THROW(siteRenderer->GetChildRenderer(2), EListError);

    // The root's caption is the level's name, whatever the map is called.
    EXPECT_EQ(top->GetCaption(), "Locations");
    EXPECT_EQ(std::dynamic_pointer_cast<TQZMapNodeRenderer>(siteRenderer)->GetCaption(), "Plant");

    // A site's properties open the modify-location dialog of the map's dialogs with the view, its map and
    // the site's renderer; a map without dialogs opens nothing.
    int opened = 0;
    std::dynamic_pointer_cast<TQZMapNodeRenderer>(siteRenderer)->ShowProperties();
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->ModifyLocation = [&](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                  const IQZMapNodeRendererPtr& renderer) {
        EXPECT_EQ(view, IQZMapNodeRendererHostPtr(View));
        EXPECT_EQ(map, IQZMapPtr(Map));
        EXPECT_EQ(renderer, siteRenderer);
        ++opened;
    };
    Map->Dialogs = dialogs;
    std::dynamic_pointer_cast<TQZMapNodeRenderer>(siteRenderer)->ShowProperties();
    top->ShowProperties();
    Map->Dialogs = nullptr;
    EXPECT_EQ(opened, 1);

    // Releasing the top renderer's parent releases the whole tree's parent links.
    top->SetParentRenderer(nullptr);
    EXPECT_FALSE(siteRenderer->GetChildRenderer(0)->GetParentRenderer());
    siteRenderer->RemoveChildRenderer(siteRenderer->GetChildRenderer(0));
    EXPECT_EQ(siteRenderer->GetChildRendererCount(), 1);

    // Without an installed factory a node gives no renderer.
    SetMapNodeRendererFactory(mnrRoot, nullptr);
    EXPECT_FALSE(root->CreateRenderers(View));
}

TEST_F(NodeRendererTest, WorldMatrixRotatesThenScalesThenMoves) {
    const float half = float(std::numbers::pi / 2);
    struct Case {
        const char* what;
        D3DXVECTOR3 rotation, in, want;
    } cases[] = {
        // Scaling (2, 3, 4) x render scale 0.5 = (1, 1.5, 2); position (10, 0, 5).
        {"no rotation", {0, 0, 0}, {1, 1, 1}, {11, 1.5f, 7}},
        {"yaw turns +x to -z before the scaling", {0, half, 0}, {1, 0, 0}, {10, 0, 3}},
        {"pitch turns +y to +z", {half, 0, 0}, {0, 1, 0}, {10, 0, 7}},
        {"roll turns +x to +y", {0, 0, half}, {1, 0, 0}, {10, 1.5f, 5}},
    };
    TQZMapNodePtr node = Plain("Gate", {10, 0, 5});
    node->SetScaling({2, 3, 4});
    auto renderer = RendererOf(node);
    renderer->SetRenderScale(0.5);
    for (const Case& c : cases) {
        node->SetRotation(c.rotation);
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, c.in, renderer->GetWorldMatrix());
        EXPECT_TRUE(Near(out, c.want)) << c.what;
        // Without rotation: scaled and moved only.
        D3DXVec3TransformCoord(&out, c.in, renderer->GetWorldMatrixNoRotation());
        EXPECT_TRUE(Near(out, {10 + c.in.x, 1.5f * c.in.y, 5 + 2 * c.in.z})) << c.what;
    }

    // A site is drawn 0.02 below its place; its record keeps the place.
    TQZMapNodePtr site = CreateMapNodeSite(Map, {10, 0, 5}, GUID_NULL, "Plant");
    const D3DXMATRIX world = RendererOf(site)->GetWorldMatrix();
    EXPECT_TRUE(Near(Translation(world), {10, -0.02f, 5}));
    EXPECT_TRUE(Near(site->GetPosition(), {10, 0, 5}));
    IQZDataPtr data;
    site->SaveNodeData(data);
    EXPECT_EQ(data->GetQZData("Position")->GetDouble("Y", 1), 0);
}

TEST_F(NodeRendererTest, CameraViewsDefaultUntilStored) {
    auto renderer = RendererOf(Plain("Gate", {0, 0, 0}));
    D3DXVECTOR3 eye, lookAt;
    double zoom = 0;
    renderer->GetCameraPosition(eye, lookAt, 1, zoom);
    EXPECT_TRUE(Near(eye, {-50, 30, -50}));
    EXPECT_TRUE(Near(lookAt, {0, 0, 0}));
    EXPECT_EQ(zoom, 1.0);
    renderer->GetCameraPosition(eye, lookAt, 0, zoom);
    EXPECT_TRUE(Near(eye, {0, 30, 0}));
    EXPECT_TRUE(Near(lookAt, {0, 0, 0.0001f}, 1e-7f));

    renderer->SetCameraPosition({1, 2, 3}, {4, 5, 6}, 1, 2.5);
    renderer->GetCameraPosition(eye, lookAt, 1, zoom);
    EXPECT_TRUE(Near(eye, {1, 2, 3}));
    EXPECT_TRUE(Near(lookAt, {4, 5, 6}));
    EXPECT_EQ(zoom, 2.5);
    // Another index leaves the outputs as they were.
    eye = {7, 7, 7};
    zoom = 9;
    renderer->GetCameraPosition(eye, lookAt, 2, zoom);
    EXPECT_TRUE(Near(eye, {7, 7, 7}));
    EXPECT_EQ(zoom, 9);
}

TEST_F(NodeRendererTest, PickChildTakesTheNearestHitAndMakesOnlyItHot) {
    const TGUID meshA = CreateNewGUID(), meshB = CreateNewGUID(), meshC = CreateNewGUID();
    TQZMapNodePtr parent = Plain("Site", {0, 0, 0});
    for (auto [name, mesh] : {std::pair{"A", meshA}, {"B", meshB}, {"C", meshC}, {"D", GUID_NULL}})
        parent->AddChild(Plain(name, {0, 0, 0}, mesh), false);
    auto renderer = RendererOf(parent);
    auto child = [&](int i) { return renderer->GetChildRenderer(i); };

    // Eye at (0, 100, 0): A 60 away, B 40, C 40 (equal: the earlier one stays), D not hit.
    View->Hits = {{meshA, {0, 40, 0}}, {meshB, {0, 60, 0}}, {meshC, {0, 60, 0}}};
    EXPECT_EQ(renderer->PickChild({5, 5}), child(1));
    EXPECT_FALSE(child(0)->GetHot());
    EXPECT_TRUE(child(1)->GetHot());
    EXPECT_FALSE(child(2)->GetHot());

    // Nothing hit: nothing hot.
    View->Hits.clear();
    EXPECT_FALSE(renderer->PickChild({5, 5}));
    EXPECT_FALSE(child(1)->GetHot());

    // D is hit only through its open menu (opened at (40, 30)): it is ranked by the ground point under the
    // menu, (40, 0, 30), 112 from the eye, and so loses to A at 60 but beats a hit 200 away.
    View->Cursor = {40, 30};
    child(3)->ShowMenu(true, nullptr);
    View->Hits = {{meshA, {0, 40, 0}}};
    EXPECT_EQ(renderer->PickChild({40, 30}), child(0));
    View->Hits = {{meshA, {0, 300, 0}}};
    EXPECT_EQ(renderer->PickChild({40, 30}), child(3));
    EXPECT_TRUE(child(3)->GetHot());
    // Outside the menu's circle it is not hit at all.
    EXPECT_EQ(renderer->PickChild({140, 30}), child(0));
}

TEST_F(NodeRendererTest, DeleteAsksAndRemovesTheSubtreeButNeverTheRoot) {
    TQZMapNodePtr root = CreateMapNodeRoot(Map, {0, 0, 0}, "Harbour");
    TQZMapNodePtr site = CreateMapNodeSite(Map, {0, 0, 0}, GUID_NULL, "Plant");
    root->AddChild(site, false);
    site->AddChild(Plain("Gate", {1, 0, 1}), false);
    auto top = RendererOf(root);
    auto siteRenderer = std::dynamic_pointer_cast<TQZMapNodeRenderer>(top->GetChildRenderer(0));

    std::vector<std::string> asked;
    TModalResult answer = mrNo;
    TQZScopedMessageBoxProc previous([&](const TQZMessageBoxRequest& request) {
        asked.push_back(request.Text);
        EXPECT_EQ(request.Buttons, mbYesNo);
        return answer;
    });
    top->DeleteClick();
    EXPECT_TRUE(asked.empty()) << "the root is never deleted";
    siteRenderer->DeleteClick();
    EXPECT_EQ(root->GetChildCount(), 1) << "answered No";
    answer = mrYes;
    siteRenderer->DeleteClick();
    EXPECT_EQ(asked, (std::vector<std::string>(2, "Are you sure to delete Plant ?")));
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_EQ(Map->Removed, (std::vector<std::string>{"Gate", "Plant"}));
    EXPECT_FALSE(site->GetParent());
}

// ---------------------------------------------------------------------------------------------------------
// Under Xvfb

class NodeRendererGLTest : public NodeRendererTest {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapnodes", kWidth, kHeight));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 1);
        gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        gl->SetFVF(D3DFVF_MAPVERTEX);
        // Straight down at the origin, two pixels a map unit: world (x, z) at pixel (160 + 2x, 120 - 2z).
        D3DXMATRIX identity;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, kWidth / 2.0f, kHeight / 2.0f, 1, 1000);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, *D3DXMatrixIdentity(&identity));
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        View->DirectX = dx.get();
    }
    void TearDown() override {
        View->DirectX = nullptr;
        Items->Images.clear();
        for (int& texture : textures)
            QZDirectXResources->ReleaseTexture(texture);
        dx.reset();
    }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    // True when one pixel of the range is the colour within the tolerance per channel.
    static bool AnyIs(const QImage& image, int x0, int x1, int y0, int y1, uint32_t rgb, int tolerance) {
        auto close = [&](uint32_t got) {
            for (int shift : {16, 8, 0})
                if (std::abs(int((got >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > tolerance)
                    return false;
            return true;
        };
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (close(image.pixel(x, y))) return true;
        return false;
    }
    // A picture the manager serves under a new ID; the node gets it as its only or next picture.
    TGUID AddPicture(const TQZMapNodePtr& node, const QImage& picture) {
        const TGUID id = CreateNewGUID();
        Items->Images.push_back({id, CreateMapImageRenderer(CreateMapImage(PictureForm(picture)), dx.get())});
        TQZMapImageDataArray images;
        for (const TGUID& existing : node->GetImageIDs()) {
            TQZMapImageInfo info;
            node->GetImageCalibration(existing, info);
            images.push_back({existing, info});
        }
        images.push_back({id, CreateEmptyMapImageInfo()});
        node->SetImages(images);
        return id;
    }
    void LoadMenuTextures() {
        View->Textures.assign(33, -1);
        const char* names[] = {"Map_Delete.dds", "Map_Move.dds", "Map_Rotate.dds", "Map_Scale.dds",
                               "Map_Prop.dds"};
        const std::string folder = std::string(QZ_BINARY_DIR) + "/Data/Map/Textures/";
        for (int i = 0; i < 5; ++i) {
            int id = -1;
            ASSERT_EQ(
                QZDirectXResources->CreateTextureFromFile(dx.get(), folder + names[i], id, D3DFMT_A8R8G8B8),
                D3D_OK);
            textures.push_back(id);
            View->Textures[size_t(7 + i)] = id;
        }
    }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    D3DXMATRIX view, proj;
    std::vector<int> textures;
};

TEST_F(NodeRendererGLTest, PlaceholderBoxHoldsTheChildren) {
    TQZMapNodePtr node = Plain("Plant", {0, 0, 0});
    auto renderer = RendererOf(node);
    EXPECT_GE(renderer->GetCaptionTexture(), 0) << "the caption texture is made once";
    const D3DXVECTOR2 empty = renderer->GetEmptySpaceSize();
    EXPECT_EQ(empty.x, 40);
    EXPECT_EQ(empty.y, 40);

    // A 40 x 40 box: grey (0x80C0C0C0 over black) inside, its green frame at x = 160 +- 40 (two pixels a
    // unit).
    ASSERT_EQ(renderer->Render(dx.get(), true), D3D_OK);
    QImage picture = Picture();
    EXPECT_TRUE(PixelIs(picture, 160, 110, 0x606060, 3)) << SaveTestPicture(picture, "box40");
    EXPECT_TRUE(PixelIs(picture, 112, 120, 0x000000)) << SaveTestPicture(picture, "box40");
    EXPECT_TRUE(AnyIs(picture, 118, 122, 100, 100, 0x008000, 8)) << SaveTestPicture(picture, "box40");

    // One child without a model at (30, 0, -10): 62 x 40; the child's model is queued with its caption.
    node->AddChild(Plain("Gate", {30, 0, -10}), false);
    renderer = RendererOf(node);
    const D3DXVECTOR2 wide = renderer->GetEmptySpaceSize();
    EXPECT_EQ(wide.x, 62);
    EXPECT_EQ(wide.y, 40);
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    View->Meshes.clear();
    ASSERT_EQ(renderer->Render(dx.get(), true), D3D_OK);
    picture = Picture();
    SaveTestPicture(picture, "box62"); // for a look
    EXPECT_TRUE(PixelIs(picture, 105, 110, 0x606060, 3));
    EXPECT_TRUE(AnyIs(picture, 96, 100, 100, 100, 0x008000, 8));
    ASSERT_EQ(View->Meshes.size(), 1u);
    EXPECT_EQ(View->Meshes[0].Caption.Size.x, 500);
    EXPECT_EQ(View->Meshes[0].Caption.Size.y, 100);
    EXPECT_GE(View->Meshes[0].Caption.TextureID, 0);
    EXPECT_TRUE(Near(Translation(View->Meshes[0].World), {30, 0, -10}));

    // A child with a model counts with its model's box under its world matrix: (-5..5) around (30, 0, 0).
    node->AddChild(Plain("Mast", {30, 0, 0}, CreateNewGUID()), false);
    Items->Model = std::make_shared<TQZMapStoreItemRenderer>(nullptr, dx.get());
    renderer = RendererOf(node);
    const D3DXVECTOR2 withModel = renderer->GetEmptySpaceSize();
    EXPECT_EQ(withModel.x, 72);
    EXPECT_EQ(withModel.y, 40);
}

TEST_F(NodeRendererGLTest, PicturePlacementAndSwitching) {
    TQZMapNodePtr node = Plain("Plant", {0, 0, 0});
    auto renderer = RendererOf(node);

    // Without a picture: (0, 0), the world point untouched, and no map rectangle.
    D3DXVECTOR2 image{5, 5};
    renderer->WorldToImage({1, 0, 1}, image);
    EXPECT_EQ(image.x, 0);
    EXPECT_EQ(image.y, 0);
    D3DXVECTOR3 world{7, 7, 7};
    renderer->ImageToWorld({10, 10}, world);
    EXPECT_TRUE(Near(world, {7, 7, 7}));
    TQZMapVertex rect[4];
    try {
        renderer->GetMapRect(rect);
        ADD_FAILURE() << "no picture, no rectangle";
    } catch (const EQZMapNodeError& e) {
        EXPECT_STREQ(e.what(), "Error in TQZMapNode.GetMapRect(). No image.");
    }

    // 1000 x 500 pixels: a 100 x 50 rectangle around the origin, its first corner at (-50, 25).
    const TGUID first = AddPicture(node, TwoColours(1000, 500));
    renderer->GetMapRect(rect);
    EXPECT_TRUE(Near({rect[0].x, rect[0].y, rect[0].z}, {-50, 0, 25}));
    EXPECT_TRUE(Near({rect[2].x, rect[2].y, rect[2].z}, {50, 0, -25}));
    EXPECT_EQ(rect[0].diffuse, 0xFFFFFFFF);
    struct Case {
        D3DXVECTOR3 world;
        D3DXVECTOR2 image;
    } cases[] = {{{-50, 0, 25}, {0, 0}},
                 {{50, 0, -25}, {1000, 500}},
                 {{0, 0, 0}, {500, 250}},
                 {{-25, 0, 0}, {250, 250}}};
    for (const Case& c : cases) {
        renderer->WorldToImage(c.world, image);
        EXPECT_NEAR(image.x, c.image.x, 1e-3);
        EXPECT_NEAR(image.y, c.image.y, 1e-3);
        renderer->ImageToWorld(image, world);
        EXPECT_TRUE(Near(world, c.world, 1e-3f));
    }

    // One picture: switching does nothing; two: the old one is released (and unloaded), the next acquired.
    renderer->ShowNextImage();
    EXPECT_TRUE(Items->Log.empty());
    const TGUID second = AddPicture(node, TwoColours(200, 100));
    EXPECT_EQ(node->GetCurrentImageID(), first);
    renderer->ShowNextImage();
    EXPECT_EQ(node->GetCurrentImageID(), second);
    EXPECT_EQ(Items->Log,
              (std::vector<std::string>{"release " + GUIDToName(first), "unload " + GUIDToName(first),
                                        "acquire " + GUIDToName(second)}));

    // No map shown: no picture renderer.
    View->Map = nullptr;
    EXPECT_FALSE(renderer->GetCurrentImageRenderer(true));
}

TEST_F(NodeRendererGLTest, CircleMenuOpensRunsAndCloses) {
    TQZMapNodePtr parent = Plain("Site", {0, 0, 0});
    parent->AddChild(Plain("Gate", {0, 0, 0}), false);
    auto renderer = std::dynamic_pointer_cast<TQZMapNodeRenderer>(RendererOf(parent)->GetChildRenderer(0));
    TFastMenu* menu = renderer->GetMenu();
    ASSERT_EQ(menu->VisibleCount(), 5);
    const char* keys[] = {"delete", "move", "rotate", "scale", "prop"};
    const char* hints[] = {"Delete", "Move", "Rotate", "Scale", "Properties"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(menu->GetVisibleItem(i)->Key, keys[i]);
        EXPECT_EQ(menu->GetVisibleItem(i)->Hint, hints[i]);
        EXPECT_EQ(menu->GetVisibleItem(i)->Texture, 107 + i);
        EXPECT_TRUE(menu->GetVisibleItem(i)->Disabled) << "no editing option";
    }

    std::vector<int> kinds;
    auto callback = [&](const IQZMapNodeRendererPtr& from, int kind) {
        EXPECT_EQ(from, IQZMapNodeRendererPtr(renderer));
        kinds.push_back(kind);
    };
    auto renderUntilClosed = [&] {
        for (int frame = 0; frame < 100 && menu->IsOpen(); ++frame)
            renderer->RenderMenu(dx.get());
        EXPECT_FALSE(menu->IsOpen()) << "the closing never finished";
    };

    // Opened at the mouse; moving 21 pixels beyond the radius closes it: opened, closing once, closed.
    View->Cursor = {160, 120};
    renderer->ShowMenu(true, callback);
    EXPECT_EQ(kinds, (std::vector<int>{kMapNodeMenuOpened}));
    EXPECT_EQ(View->FastMode, 1);
    EXPECT_TRUE(renderer->HitTestMenu({160 + 54 + 20, 120}));
    renderer->MouseMove(160 + 54 + 21, 120);
    renderer->ShowMenu(false, callback);
    renderUntilClosed();
    EXPECT_EQ(kinds, (std::vector<int>{kMapNodeMenuOpened, kMapNodeMenuClosing, kMapNodeMenuClosed}));
    EXPECT_EQ(View->FastMode, 0);
    EXPECT_GT(View->VertexFormatRestored, 0);

    // A disabled item's click closes the menu but runs nothing.
    kinds.clear();
    renderer->ShowMenu(true, callback);
    const TQZFloatRect move = menu->GetVisibleItem(1)->Rect;
    const int mx = int((move.Left + move.Right) / 2), my = int((move.Top + move.Bottom) / 2);
    EXPECT_TRUE(renderer->MouseClick(mx, my));
    EXPECT_EQ(View->NodeAction, 0);
    renderUntilClosed();
    EXPECT_EQ(kinds, (std::vector<int>{kMapNodeMenuOpened, kMapNodeMenuClosing, kMapNodeMenuClosed}));
    EXPECT_FALSE(renderer->MouseClick(mx, my)) << "a closed menu takes no click";

    // With editing allowed the items work: move, rotate and scale start the view's node actions.
    View->Editing = true;
    auto editable = std::dynamic_pointer_cast<TQZMapNodeRenderer>(RendererOf(parent)->GetChildRenderer(0));
    TFastMenu* editMenu = editable->GetMenu();
    for (int i : {1, 2, 3}) {
        EXPECT_FALSE(editMenu->GetVisibleItem(i)->Disabled);
        editable->ShowMenu(true, nullptr);
        const TQZFloatRect r = editMenu->GetVisibleItem(i)->Rect;
        EXPECT_TRUE(editable->MouseClick(int((r.Left + r.Right) / 2), int((r.Top + r.Bottom) / 2)));
        EXPECT_EQ(View->NodeAction, i);
        for (int frame = 0; frame < 100 && editMenu->IsOpen(); ++frame)
            editable->RenderMenu(dx.get());
    }
    // Stopping being hot closes the menu.
    editable->SetHot(true);
    editable->ShowMenu(true, nullptr);
    editable->SetHot(false);
    EXPECT_FALSE(editable->MenuIsOpen());
}

TEST_F(NodeRendererGLTest, ImageLayersPutTheirStatesBack) {
    TQZMapNodePtr node = Plain("Plant", {0, 0, 0});
    const TGUID id = AddPicture(node, TwoColours(200, 100));
    auto renderer = RendererOf(node);
    TQZImageLayerRenderDataArray layers(2);
    layers[0].ID = id;
    layers[0].Visible = true;
    layers[0].Alpha = 128;
    layers[1].ID = CreateNewGUID(); // unknown: skipped
    layers[1].Visible = true;
    const uint32_t alphaOp = gl->GetTextureStageState(0, D3DTSS_ALPHAOP);
    EXPECT_EQ(renderer->RenderImageLayers(dx.get(), layers), D3D_OK);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_ALPHAARG1), uint32_t(D3DTA_TEXTURE));
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_ALPHAOP), alphaOp);
    // The red half at the layer's alpha (one half) over black.
    const QImage picture = Picture();
    EXPECT_TRUE(PixelIs(picture, 150, 120, 0x800000, 4)) << SaveTestPicture(picture, "layers");
}

TEST_F(NodeRendererGLTest, ALevelWithItsPictureAndOpenMenu) {
    LoadMenuTextures();
    View->Editing = true;
    TQZMapNodePtr site = CreateMapNodeSite(Map, {0, 0, 0}, GUID_NULL, "Plant");
    AddPicture(site, TwoColours(600, 400));
    site->AddChild(Plain("Gate", {20, 0, 10}), false);
    auto renderer = RendererOf(site);

    // The picture: 60 x 40 units (120 x 80 pixels) around the centre, red left of it and blue right of it.
    ASSERT_EQ(renderer->Render(dx.get(), true), D3D_OK);
    EXPECT_EQ(View->Meshes.size(), 1u) << "the child's model is queued";
    // The menu opens near the bottom edge, clear of the probes.
    View->Cursor = {160, 200};
    renderer->ShowMenu(true, nullptr);
    for (int frame = 0; frame < 12; ++frame)
        renderer->RenderMenu(dx.get());
    const QImage picture = Picture();
    SaveTestPicture(picture, "level"); // for a look
    EXPECT_TRUE(PixelIs(picture, 110, 100, 0xFF0000, 8)) << SaveTestPicture(picture, "level");
    EXPECT_TRUE(PixelIs(picture, 210, 100, 0x0000FF, 8)) << SaveTestPicture(picture, "level");
}

} // namespace

} // namespace QZMapNodeRenderer_test
