// The map image renderer under Xvfb: a four-colour picture cut into tiles draws each colour in its quadrant
// of the map plane, the caption box hangs at the bottom-left or bottom-right corner inside its 0xFF008000
// frame, tiles the frustum refuses are not drawn, a tile larger than its part of the picture is refused and
// drawn untextured, and textures asked for from another thread are made on the UI thread. Failing picture
// checks write the picture beside the test's output.
#include "maps/store/QZMapImageRenderer.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <atomic>
#include <numbers>
#include <thread>

#include "tests/maps/GridPlanForm.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestWait.h"
#include "tests/support/QZTestDevice.h"

namespace QZMapImageRenderer_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF,
                   kYellow = 0xFFFF00, kFrame = 0x008000;

// Red, green, blue and yellow quadrants split at (splitX, splitY).
QImage FourColours(int width, int height, int splitX, int splitY) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] =
                x < splitX ? (y < splitY ? 0xFFFF0000 : 0xFF0000FF) : (y < splitY ? 0xFF00FF00 : 0xFFFFFF00);
    }
    return picture;
}

// Refuses the quads whose centre lies right of x = 0 in world space.
class TLeftHalfFrustum final : public IQZMapQuadFrustum {
  public:
    bool IsQuadVisible(const TQZMapVertex quad[4], const D3DXMATRIX& world) override {
        ++Asked;
        D3DXVECTOR3 centre{(quad[0].x + quad[2].x) / 2, 0, (quad[0].z + quad[2].z) / 2}, out;
        D3DXVec3TransformCoord(&out, centre, world);
        return out.x < 0;
    }
    int Asked = 0;
};

class MapImageRendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapimage", kWidth, kHeight));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
        // The map view's states: no lighting (it starts on), Z test on, counter-clockwise culling.
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_ZENABLE, 1);
        gl->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        TopDown(kWidth, kHeight);
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    }
    void TearDown() override {
        renderer.reset();
        dx.reset();
    }
    // Looking straight down, orthographic, worldWidth x worldHeight map units over the viewport: +x right,
    // +z up the picture.
    void TopDown(float worldWidth, float worldHeight) {
        D3DXMATRIX view, proj, identity;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, worldWidth, worldHeight, 1, 1000);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetTransform(D3DTS_WORLD, *D3DXMatrixIdentity(&identity));
    }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    static bool AnyIs(const QImage& image, int x0, int x1, int y0, int y1, uint32_t rgb, int tolerance = 0) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (PixelIs(image, x, y, rgb, tolerance)) return true;
        return false;
    }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    IQZMapImageRendererPtr renderer;
};

TEST_F(MapImageRendererTest, FourColoursLandInTheirQuadrants) {
    // 1600 x 1200: tiles of 1024 and 576 by 1024 and 176, quadrants split at (800, 600) across the tiles.
    const IQZMapImagePtr image = CreateMapImage(PictureForm(FourColours(1600, 1200, 800, 600)));
    renderer = CreateMapImageRenderer(image, dx.get());
    EXPECT_EQ(renderer->GetImage(), image);
    EXPECT_EQ(renderer->GetDirectX(), dx.get());
    EXPECT_EQ(renderer->GetItem(), IQZMapStoreItemPtr(image));
    TQZFloatRect bounds;
    bool valid = true;
    renderer->GetBounds(bounds, valid);
    EXPECT_FALSE(valid) << "nothing drawn yet";

    // Ten map units a pixel: the picture fills 160 x 120 pixels around the centre (160, 120).
    TopDown(kWidth * 10, kHeight * 10);
    ASSERT_EQ(
        renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", CreateVisibleMapQuadFrustum(), 0xFFFFFFFF),
        D3D_OK);
    const QImage picture = Picture();
    SaveTestPicture(picture, "quadrants"); // for a look
    struct Spot {
        int x, y;
        uint32_t rgb;
    } spots[] = {
        {100, 80, kRed},     {220, 80, kGreen},   {100, 160, kBlue}, {220, 160, kYellow},
        {190, 65, kGreen},   {185, 65, kGreen},   // either side of the tile seam at picture x = 1024
        {220, 158, kYellow}, {220, 168, kYellow}, // either side of the seam at picture y = 1024
        {75, 55, kBlack},    {245, 185, kBlack},  // outside the picture
    };
    for (const Spot& spot : spots)
        EXPECT_TRUE(PixelIs(picture, spot.x, spot.y, spot.rgb, 24)) << spot.x << ", " << spot.y;
    renderer->GetBounds(bounds, valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(bounds.Left, -800);
    EXPECT_EQ(bounds.Top, -600);
    EXPECT_EQ(bounds.Right, 800);
    EXPECT_EQ(bounds.Bottom, 600);

    // Scaled in x and z and moved: the bounds follow the scale, centred on the origin.
    gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    ASSERT_EQ(renderer->RenderScaled({-400, 0, 0}, {0.5f, 2}, false, 100, nullptr, "", nullptr, 0xFFFFFFFF),
              D3D_OK);
    const QImage scaled = Picture();
    EXPECT_TRUE(PixelIs(scaled, 110, 10, kRed, 24)) << "x 0.5, z 2, moved 40 pixels left";
    EXPECT_TRUE(PixelIs(scaled, 110, 230, kBlue, 24));
    EXPECT_TRUE(PixelIs(scaled, 140, 230, kYellow, 24));
    EXPECT_TRUE(PixelIs(scaled, 170, 120, kBlack, 24));
    renderer->GetBounds(bounds, valid);
    EXPECT_EQ(bounds.Right, 400);
    EXPECT_EQ(bounds.Bottom, 1200);
}

TEST_F(MapImageRendererTest, CaptionBoxAndFrameAtEitherCorner) {
    // One tile of 256 x 128 on a pixel a unit: the picture covers columns 32..287 and rows 56..183; the
    // caption, far from the eye, is capped at a quarter of the width: 64 x 8 below the bottom edge.
    QImage plan(256, 128, QImage::Format_RGB32);
    plan.fill(QColor(0, 0, 255));
    renderer = CreateMapImageRenderer(CreateMapImage(PictureForm(plan)), dx.get());
    const D3DXVECTOR3 eye{0, 10000, 0};
    for (bool left : {true, false}) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        ASSERT_EQ(renderer->Render({0, 0, 0}, 1.0, left, 100, &eye, "Lobby", nullptr, 0xFFFFFFFF), D3D_OK);
        const QImage image = Picture();
        const std::string name = left ? "left" : "right";
        SaveTestPicture(image, name);                            // for a look
        EXPECT_TRUE(PixelIs(image, 160, 120, kBlue, 4)) << name; // through JPEG
        // The frame: top and the far side of the picture, along the caption box's free edges.
        EXPECT_TRUE(AnyIs(image, 150, 150, 55, 57, kFrame)) << name << "; " << SaveTestPicture(image, name);
        EXPECT_TRUE(AnyIs(image, left ? 286 : 31, left ? 288 : 33, 120, 120, kFrame)) << name;
        EXPECT_TRUE(AnyIs(image, left ? 31 : 286, left ? 33 : 288, 188, 188, kFrame)) << name << ": box side";
        EXPECT_TRUE(AnyIs(image, left ? 60 : 256, left ? 60 : 256, 191, 193, kFrame))
            << name << ": box bottom";
        EXPECT_TRUE(AnyIs(image, left ? 95 : 223, left ? 97 : 225, 188, 188, kFrame))
            << name << ": box inner side";
        // The box: the caption's grey at three quarters over black, at its corner only.
        const int boxX = left ? 34 : 285;
        EXPECT_TRUE(PixelIs(image, boxX, 186, 0x303030, 12)) << name;
        EXPECT_TRUE(PixelIs(image, left ? 285 : 34, 188, kBlack)) << name << ": no box at the other corner";
        EXPECT_EQ(gl->GetRenderState(D3DRS_ZFUNC), uint32_t(D3DCMP_LESSEQUAL)) << name;
        EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u) << name;
    }
    // Without an eye position, or without a caption, no box and no frame.
    for (const D3DXVECTOR3* noEye : {static_cast<const D3DXVECTOR3*>(nullptr), &eye}) {
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        ASSERT_EQ(
            renderer->Render({0, 0, 0}, 1.0, true, 100, noEye, noEye ? "" : "Lobby", nullptr, 0xFFFFFFFF),
            D3D_OK);
        const QImage image = Picture();
        EXPECT_TRUE(PixelIs(image, 34, 186, kBlack));
        EXPECT_TRUE(PixelIs(image, 150, 55, kBlack));
    }
}

TEST_F(MapImageRendererTest, CaptionPictureAndTexture) {
    const QImage caption = CreateMapCaptionPicture("Floor 2");
    ASSERT_EQ(caption.size(), QSize(512, 64));
    EXPECT_EQ(caption.pixel(2, 2) & 0xFFFFFF, 0x404040u);
    int white = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 512; ++x)
            white += (caption.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 200) << "the text in white; " << SaveTestPicture(caption, "caption");
    // Centred: as much text left of the middle as right of it, roughly.
    int leftWhite = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            leftWhite += (caption.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_NEAR(double(leftWhite) / white, 0.5, 0.2);

    // One caption texture, made again only when the text changes.
    renderer = CreateMapImageRenderer(CreateMapImage(PictureForm(FourColours(64, 64, 32, 32))), dx.get());
    const size_t before = QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size();
    const D3DXVECTOR3 eye{0, 100, 0};
    renderer->Render({0, 0, 0}, 1.0, true, 100, &eye, "A", nullptr, 0xFFFFFFFF);
    renderer->Render({0, 0, 0}, 1.0, true, 100, &eye, "A", nullptr, 0xFFFFFFFF);
    const size_t live = QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size();
    EXPECT_EQ(live, before + 1);
    renderer->Render({0, 0, 0}, 1.0, true, 100, &eye, "B", nullptr, 0xFFFFFFFF);
    EXPECT_EQ(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size(), live);
    renderer.reset();
    EXPECT_EQ(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size(), before - 1)
        << "the tile's and the caption's textures go with the renderer";
}

TEST_F(MapImageRendererTest, TilesTheFrustumRefusesAreNotDrawn) {
    renderer =
        CreateMapImageRenderer(CreateMapImage(PictureForm(FourColours(1600, 1200, 800, 600))), dx.get());
    TopDown(kWidth * 10, kHeight * 10);
    auto frustum = std::make_shared<TLeftHalfFrustum>();
    const uint64_t drawn = gl->DrawnPrimitives();
    ASSERT_EQ(renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", frustum, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(frustum->Asked, 4);
    EXPECT_EQ(gl->DrawnPrimitives() - drawn, 4u) << "two tiles of two triangles";
    const QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 100, 80, kRed, 24));
    EXPECT_TRUE(PixelIs(image, 170, 80, kGreen, 24)) << "the left tiles reach past the middle";
    EXPECT_TRUE(PixelIs(image, 220, 80, kBlack)) << "the right column is refused";
    TQZFloatRect bounds;
    bool valid = false;
    renderer->GetBounds(bounds, valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(bounds.Right, 800) << "the bounds are the whole picture's";
}

TEST_F(MapImageRendererTest, TileTexturesAndTheirChecks) {
    renderer = CreateMapImageRenderer(CreateMapImage(PictureForm(FourColours(1100, 100, 550, 50))), dx.get());
    for (int c = 0; c < 2; ++c) {
        const int id = renderer->GetTileTexture(c, 0);
        ASSERT_GE(id, 0) << c;
        const TQZGLTexturePtr texture = QZDirectXResources->GetTexture(id)->Texture;
        EXPECT_EQ(texture->Width(), 1024u);
        EXPECT_EQ(texture->Height(), 1024u);
        EXPECT_EQ(texture->LevelCount(), 11u) << "a full chain";
        EXPECT_EQ(renderer->GetTileTexture(c, 0), id) << "kept";
    }
    EXPECT_EQ(renderer->GetTileTexture(2, 0), -1);
    EXPECT_EQ(renderer->GetTileTexture(0, 1), -1);
    EXPECT_EQ(renderer->GetTileTexture(-1, 0), -1);
    renderer->ReleaseTextures();
    const int again = renderer->GetTileTexture(1, 0);
    EXPECT_GE(again, 0) << "made again after a release";

    // A tile whose JPEG file is larger than the part of the picture it stands for is refused: no texture,
    // and the tile is drawn in the vertex colour alone.
    QImage big(200, 50, QImage::Format_RGB32);
    big.fill(Qt::red);
    QImage plan(100, 50, QImage::Format_RGB32);
    plan.fill(Qt::red);
    renderer = CreateMapImageRenderer(CreateMapImage(PictureForm(plan, EncodeMapTileJPEG(big))), dx.get());
    EXPECT_EQ(renderer->GetTileTexture(0, 0), -1);
    ASSERT_EQ(renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", nullptr, 0xFF00FF00), D3D_OK);
    EXPECT_TRUE(PixelIs(Picture(), 160, 120, kGreen));

    // A short form has no tiles and draws nothing.
    TQZMapImage shortForm;
    IQZDataPtr header;
    shortForm.SaveHeader(true, header);
    renderer = CreateMapImageRenderer(CreateMapImage(header), dx.get());
    const uint64_t drawn = gl->DrawnPrimitives();
    EXPECT_EQ(renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", nullptr, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn);
    renderer = CreateMapImageRenderer(nullptr, dx.get());
    EXPECT_EQ(renderer->GetTileTexture(0, 0), -1);
    EXPECT_EQ(renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", nullptr, 0xFFFFFFFF), D3D_OK);
}

// The item store's loader thread makes renderers: the tiles are decoded there and the textures made on
// the UI thread, which keeps serving its events meanwhile.
TEST_F(MapImageRendererTest, TexturesAskedForFromAnotherThreadAreMadeOnTheUIThread) {
    const IQZMapImagePtr image = CreateMapImage(PictureForm(FourColours(1100, 1100, 550, 550)));
    std::atomic<bool> done{false};
    IQZMapImageRendererPtr made;
    std::vector<int> ids;
    std::thread loader([&] {
        made = CreateMapImageRenderer(image, dx.get());
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 2; ++r)
                ids.push_back(made->GetTileTexture(c, r));
        done = true;
    });
    EXPECT_TRUE(qztest::WaitServing([&] { return done.load(); }));
    loader.join();
    for (int id : ids)
        EXPECT_GE(id, 0);
    renderer = made;
    TopDown(kWidth * 10, kHeight * 10);
    ASSERT_EQ(renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", nullptr, 0xFFFFFFFF), D3D_OK);
    const QImage picture = Picture();
    EXPECT_TRUE(PixelIs(picture, 130, 90, kRed, 24));
    EXPECT_TRUE(PixelIs(picture, 190, 150, kYellow, 24));
    // The last holder may let go on the loader thread too: the textures are released on the UI thread.
    std::atomic<bool> released{false};
    const size_t live = QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size();
    made.reset();
    std::thread releaser([&, held = std::move(renderer)]() mutable {
        held.reset();
        released = true;
    });
    EXPECT_TRUE(qztest::WaitServing([&] { return released.load(); }));
    releaser.join();
    EXPECT_EQ(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size(), live - 4);
}

} // namespace

} // namespace QZMapImageRenderer_test
