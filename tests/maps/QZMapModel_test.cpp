// Map models under Xvfb: a model tree as the server sends it (".x" bytes, textures, thumbnail) draws lit and
// textured, its material's texture "tex\Wall.png" taken from the "Materials" child "Wall.png" (not
// "wall.png"), ambient = diffuse, a Colour of 0 keeping each material's colour and another replacing the
// diffuse; the level of detail follows the eye's distance; pick rays hit faces with the barycentric point or
// leave Hit at the box entry; the transformed box of a rotated model; an empty or unreadable tree draws
// nothing, never hits and reports the origin's box; a renderer made on a worker thread draws on the UI
// thread. The drawn picture is written beside the test's output.
#include "maps/store/QZMapModel.h"

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <numbers>
#include <thread>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZMapModel_test {
using namespace qzgl;

namespace {

constexpr int kSize = 200;

QByteArray PictureBytes(QColor colour, const char* format) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// Two ground quads seen from above (y = 0, normals up): the left one (x -10..0) textured "tex\Wall.png" with
// a white material, the right one (x 0..10) plain blue; both clockwise seen from above.
const char* kTwoQuads = R"(xof 0303txt 0032
Mesh {
  8;
  -10;0;-10;, -10;0;10;, 0;0;10;, 0;0;-10;,
  0;0;-10;, 0;0;10;, 10;0;10;, 10;0;-10;;
  2; 4;0,1,2,3;, 4;4,5,6,7;;
  MeshNormals { 1; 0;1;0;; 2; 4;0,0,0,0;, 4;0,0,0,0;; }
  MeshTextureCoords { 8; 0;1;, 0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;; }
  MeshMaterialList { 2; 2; 0, 1;;
    Material { 1.0; 1.0; 1.0; 1.0;; 0.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; TextureFilename { "tex\\Wall.png"; } }
    Material { 0.0; 0.0; 1.0; 1.0;; 0.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; }
  }
})";

IQZDataPtr ModelTree(const std::string& x, bool withTextures = true, const char* textureName = "Wall.png") {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetInt64("Size", int64_t(x.size()));
    tree->SetGUID("ID", TGUID{0x11111111, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
    tree->SetString("Category", "mstBuilding");
    tree->SetString("DisplayName", "House");
    IQZDataPtr modelData = tree->SetNewQZData("ModelData");
    modelData->SetNewQZData("Model")->SetRawDataFromBuffer("Data", x.data(), int32_t(x.size()));
    const QByteArray jpeg = PictureBytes(Qt::gray, "JPG");
    modelData->SetNewQZData("Thumbnail")->SetRawDataFromBuffer("Image", jpeg.data(), int32_t(jpeg.size()));
    if (withTextures) {
        const QByteArray red = PictureBytes(Qt::red, "PNG");
        modelData->SetNewQZData("Materials")
            ->SetNewQZData(textureName)
            ->SetRawDataFromBuffer("Image", red.data(), int32_t(red.size()));
    }
    return tree;
}

// A grid of n x n quads on the ground, 20 x 20 units: enough vertices for several levels of detail.
std::string Grid(int n) {
    std::string x = "xof 0303txt 0032\nMesh {\n" + std::to_string((n + 1) * (n + 1)) + ";\n";
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            x += std::to_string(-10 + 20.0 * c / n) + ";" +
                 std::to_string(std::sin(c * 0.7) * std::cos(r * 0.3)) + ";" +
                 std::to_string(-10 + 20.0 * r / n) + ";,\n";
    x.back() = ';';
    x.pop_back(), x.pop_back();
    x += ";\n" + std::to_string(n * n) + ";\n";
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const int a = r * (n + 1) + c;
            x += "4;" + std::to_string(a) + "," + std::to_string(a + n + 1) + "," +
                 std::to_string(a + n + 2) + "," + std::to_string(a + 1) + ";,";
        }
    x.back() = ';';
    return x + ";\n}\n";
}

class MapModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapmodel", kSize, kSize));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
        D3DXMATRIX view, proj, identity;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, 20, 20, 1, 1000);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, *D3DXMatrixIdentity(&identity));
        gl->SetRenderState(D3DRS_ZENABLE, 1);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // The map view's sun: straight down, white; no ambient light.
        D3DLIGHT9 sun;
        sun.Type = D3DLIGHT_DIRECTIONAL;
        sun.Diffuse = {1, 1, 1, 1};
        sun.Direction = {0, -1, 0};
        gl->SetLight(0, sun);
        gl->LightEnable(0, true);
        gl->SetRenderState(D3DRS_LIGHTING, 1);
        gl->SetRenderState(D3DRS_AMBIENT, 0);
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    }
    void TearDown() override {
        renderer.reset();
        dx.reset();
    }
    QImage Draw(uint32_t colour) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        EXPECT_EQ(renderer->Render({0, 100, 0}, {0, 0, 0}, true, true, colour), D3D_OK);
        return gl->ReadSurface(dx->BackBuffer);
    }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    IQZMapModelRendererPtr renderer;
};

TEST_F(MapModelTest, TreeDrawsLitAndTexturedWithTheExactlyNamedTexture) {
    const IQZMapModelPtr model = CreateMapModel(ModelTree(kTwoQuads));
    EXPECT_EQ(model->GetItemType(), stModel);
    renderer = CreateMapModelRenderer(model, dx.get());
    EXPECT_EQ(renderer->GetCategory(), mstBuilding);
    const CDXUTMesh& mesh = renderer->GetMesh();
    EXPECT_EQ(mesh.DisplayName, "House");
    ASSERT_TRUE(mesh.Thumbnail);
    EXPECT_EQ(mesh.Thumbnail->Width(), 8);
    ASSERT_EQ(mesh.MaterialCount, 2u);
    for (const D3DMATERIAL9& material : mesh.Materials)
        EXPECT_EQ(material.Ambient, material.Diffuse);
    EXPECT_TRUE(mesh.HasTextureImage(0));
    EXPECT_FALSE(mesh.HasTextureImage(1));

    // Left: the red "Wall.png" under a white material; right: the blue material.
    QImage picture = Draw(0);
    SaveTestPicture(picture, "colour0"); // for a look
    EXPECT_TRUE(PixelIs(picture, 50, 100, 0xFF0000, 3));
    EXPECT_TRUE(PixelIs(picture, 150, 100, 0x0000FF, 3));
    // A colour replaces each diffuse while drawing: red texture x yellow stays red, the plain quad turns
    // yellow.
    picture = Draw(0xFFFFFF00);
    EXPECT_TRUE(PixelIs(picture, 50, 100, 0xFF0000, 3));
    EXPECT_TRUE(PixelIs(picture, 150, 100, 0xFFFF00, 3));
    // ... and the materials keep their own colours afterwards.
    picture = Draw(0);
    EXPECT_TRUE(PixelIs(picture, 150, 100, 0x0000FF, 3));
    // Unlit from the side: the sun turned sideways leaves only black.
    D3DLIGHT9 side;
    side.Diffuse = {1, 1, 1, 1};
    side.Direction = {1, 0, 0};
    gl->SetLight(0, side);
    picture = Draw(0);
    EXPECT_TRUE(PixelIs(picture, 150, 100, 0x000000, 3));
    gl->SetLight(0, D3DLIGHT9{D3DLIGHT_DIRECTIONAL, {1, 1, 1, 1}, {}, {}, {}, {0, -1, 0}});

    // A child named "wall.png" does not match "tex\Wall.png": the material stays plain white.
    renderer = CreateMapModelRenderer(CreateMapModel(ModelTree(kTwoQuads, true, "wall.png")), dx.get());
    EXPECT_FALSE(renderer->GetMesh().HasTextureImage(0));
    picture = Draw(0);
    EXPECT_TRUE(PixelIs(picture, 50, 100, 0xFFFFFF, 3));
}

TEST_F(MapModelTest, OpaqueAndTranslucentMaterialsDrawInTheirOwnPass) {
    std::string x = kTwoQuads;
    x.replace(x.find("0.0; 0.0; 1.0; 1.0;;"), 20, "0.0; 0.0; 1.0; 0.5;;");
    renderer = CreateMapModelRenderer(CreateMapModel(ModelTree(x)), dx.get());
    const auto drawn = [&](bool opaque, bool alpha) {
        const uint64_t before = gl->DrawnPrimitives();
        renderer->Render({0, 100, 0}, {0, 0, 0}, opaque, alpha, 0);
        return gl->DrawnPrimitives() - before;
    };
    EXPECT_EQ(drawn(true, false), 2u);
    EXPECT_EQ(drawn(false, true), 2u);
    EXPECT_EQ(drawn(true, true), 4u);
}

TEST(MapMeshLOD, VertexCountRuleAndLevelChoice) {
    const struct {
        double Distance;
        uint32_t Max, Range, Expected;
    } rule[] = {
        {0, 1000, 600, 1000},     {14.99, 1000, 600, 1000}, {15, 1000, 600, 1000}, {82.5, 1000, 600, 700},
        {82.5, 1001, 301, 851}, // 150.5 rounds half to even
        {149.99, 1000, 600, 400}, {150, 1000, 600, 400},    {1e9, 1000, 600, 400}, {NAN, 1000, 600, 400},
    };
    for (const auto& c : rule)
        EXPECT_EQ(MeshLODVertexCount(c.Distance, c.Max, c.Range), c.Expected) << c.Distance;
    const std::vector<uint32_t> levels = {1000, 620, 300, 40};
    EXPECT_EQ(NearestMeshLevel(levels, 1000), 0u);
    EXPECT_EQ(NearestMeshLevel(levels, 700), 1u);
    EXPECT_EQ(NearestMeshLevel(levels, 460), 1u); // as near to 620 as to 300: the first
    EXPECT_EQ(NearestMeshLevel(levels, 459), 2u);
    EXPECT_EQ(NearestMeshLevel(levels, 0), 3u);
}

TEST_F(MapModelTest, DetailFollowsTheEyesDistance) {
    renderer = CreateMapModelRenderer(CreateMapModel(ModelTree(Grid(60), false)), dx.get());
    const CDXUTMesh& mesh = renderer->GetMesh();
    ASSERT_GE(mesh.LevelCount(), 4u);
    ASSERT_LE(mesh.LevelCount(), kMeshMaxLevels);
    EXPECT_EQ(mesh.MaxVertexCount(), 61u * 61u);
    EXPECT_EQ(mesh.VertexRange, mesh.MaxVertexCount() - mesh.MinVertexCount());
    for (size_t i = 1; i < mesh.LevelCount(); ++i) {
        EXPECT_LT(mesh.Level(i).VertexCount(), mesh.Level(i - 1).VertexCount());
        EXPECT_FALSE(mesh.Level(i).Indices.empty());
    }
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < mesh.LevelCount(); ++i)
        counts.push_back(mesh.Level(i).VertexCount());
    for (double d : {0.0, 15.0, 40.0, 82.5, 120.0, 150.0, 400.0}) {
        const uint64_t before = gl->DrawnPrimitives();
        ASSERT_EQ(renderer->Render({0, float(d), 0}, {0, 0, 0}, true, false, 0), D3D_OK);
        const size_t expected =
            NearestMeshLevel(counts, MeshLODVertexCount(d, mesh.MaxVertexCount(), mesh.VertexRange));
        EXPECT_EQ(mesh.CurrentLevel(), expected) << d;
        EXPECT_EQ(gl->DrawnPrimitives() - before, mesh.Level(expected).Indices.size() / 3) << d;
    }
    renderer->Render({0, 15, 0}, {0, 0, 0}, true, false, 0);
    EXPECT_EQ(mesh.CurrentLevel(), 0u);
    renderer->Render({0, 150, 0}, {0, 0, 0}, true, false, 0);
    EXPECT_EQ(mesh.CurrentLevel(), mesh.LevelCount() - 1);
}

TEST_F(MapModelTest, PickingAndTransformedBox) {
    // One upright triangle in the plane z = 0; its box is 10 x 10 x 0.
    const std::string x = "xof 0303txt 0032 Mesh { 3; 0;0;0;, 0;10;0;, 10;0;0;; 1; 3;0,1,2;; }";
    renderer = CreateMapModelRenderer(CreateMapModel(ModelTree(x, false)), dx.get());
    D3DXVECTOR3 hit;
    ASSERT_TRUE(renderer->Intersect({2, 3, -5}, {0, 0, 1}, hit));
    EXPECT_NEAR(hit.x, 2, 1e-4);
    EXPECT_NEAR(hit.y, 3, 1e-4);
    EXPECT_NEAR(hit.z, 0, 1e-4);
    // From behind as well.
    ASSERT_TRUE(renderer->Intersect({2, 3, 5}, {0, 0, -1}, hit));
    EXPECT_NEAR(hit.y, 3, 1e-4);
    // Through the box, beside the face: false, Hit at the box entry.
    hit = {99, 99, 99};
    EXPECT_FALSE(renderer->Intersect({8, 8, -5}, {0, 0, 1}, hit));
    EXPECT_NEAR(hit.x, 8, 1e-4);
    EXPECT_NEAR(hit.y, 8, 1e-4);
    EXPECT_NEAR(hit.z, 0, 1e-4);
    // Beside the box: false, Hit untouched.
    hit = {99, 99, 99};
    EXPECT_FALSE(renderer->Intersect({20, 8, -5}, {0, 0, 1}, hit));
    EXPECT_EQ(hit, (D3DXVECTOR3{99, 99, 99}));

    // Turned a quarter about Y and moved by (5, 0, 0): x 0..10 becomes z -10..0.
    D3DXMATRIX rotation, translation, transform;
    D3DXMatrixRotationY(&rotation, float(std::numbers::pi / 2));
    D3DXMatrixTranslation(&translation, 5, 0, 0);
    D3DXMatrixMultiply(&transform, rotation, translation);
    D3DXVECTOR3 min, max;
    renderer->GetBoundingBox(transform, min, max);
    EXPECT_NEAR(min.x, 5, 1e-4);
    EXPECT_NEAR(max.x, 5, 1e-4);
    EXPECT_NEAR(min.y, 0, 1e-4);
    EXPECT_NEAR(max.y, 10, 1e-4);
    EXPECT_NEAR(min.z, -10, 1e-4);
    EXPECT_NEAR(max.z, 0, 1e-4);
}

TEST_F(MapModelTest, EmptyOrUnreadableTreesDrawNothingAndNeverHit) {
    IQZDataPtr garbage = ModelTree("xof 0303txt 0032 Mesh { 3; 0;0;0;, 0;10;0;, 10;0;0;; 1; 3;0,1,7;; }");
    IQZDataPtr noData = ModelTree(kTwoQuads);
    noData->GetQZData("ModelData")->Remove("Model");
    for (const IQZDataPtr& tree : {CreateQZData(), garbage, noData}) {
        renderer = CreateMapModelRenderer(CreateMapModel(tree), dx.get());
        const uint64_t before = gl->DrawnPrimitives();
        EXPECT_TRUE(Failed(renderer->Render({0, 10, 0}, {0, 0, 0}, true, true, 0)));
        EXPECT_EQ(gl->DrawnPrimitives(), before);
        D3DXVECTOR3 hit{7, 7, 7}, min, max;
        EXPECT_FALSE(renderer->Intersect({0, 0, -5}, {0, 0, 1}, hit));
        D3DXMATRIX identity;
        renderer->GetBoundingBox(*D3DXMatrixIdentity(&identity), min, max);
        EXPECT_EQ(min, (D3DXVECTOR3{0, 0, 0}));
        EXPECT_EQ(max, (D3DXVECTOR3{0, 0, 0}));
    }
}

TEST_F(MapModelTest, ModelItemKeepsItsTreeAndARendererMadeOnAWorkerDrawsHere) {
    const IQZDataPtr tree = ModelTree(kTwoQuads);
    const IQZMapModelPtr model = CreateMapModel(tree);
    EXPECT_EQ(model->GetData(), tree);
    EXPECT_EQ(model->GetState(), sisHashOnly);
    model->Touch();
    IQZDataPtr saved;
    model->SaveToQZData(saved);
    EXPECT_EQ(saved, tree);
    EXPECT_EQ(saved->GetUTCTime("LastReference", 0), model->GetLastReference());
    EXPECT_EQ(CreateMapStoreItem(tree)->GetItemType(), stModel);
    EXPECT_EQ(CreateMapStoreItem(CreateQZData()), nullptr);

    // Made on a worker (no GL there), drawn here: the textures are made at the first draw.
    std::thread worker([&] { renderer = CreateMapModelRenderer(model, dx.get()); });
    worker.join();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetMesh().TextureIds()[0], -1);
    const QImage picture = Draw(0);
    EXPECT_GE(renderer->GetMesh().TextureIds()[0], 0);
    EXPECT_TRUE(PixelIs(picture, 50, 100, 0xFF0000, 3));
}

} // namespace

} // namespace QZMapModel_test
