// Drawing primitives, text and image transfers of a device, checked by pixels under Xvfb.
#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include <cstring>

#include "tests/platform/gl/GLTestApp.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"

namespace QZDirectXDraw_test {
using namespace qzgl;

namespace {

// Opens a fresh 64 by 48 device for each test and clears it to opaque black, so a pixel expected
// to be 0x000000 is one that no drawing reached. Tests draw through dx and count primitives or
// read pixels through gl.
class DrawTest : public ::testing::Test {
  protected:
    // What a test replaces for itself (the video surfaces' format).
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        // Registered before the test body runs, because ImagesBecomeSurfacesAndBitmaps assigns
        // this global.
        m_installs.Keep(YUVSurfaceFormat);
        // Freed ahead of opening the device and again in TearDown, so a handler built from one
        // test's data folder does not carry over into the next test.
        FreeQZClientOEMHandler();
        ASSERT_TRUE(dx.Open("draw", 64, 48, {.NoBranding = true}));
        gl = dx->GetDevice();
        // Without filtering, texels do not mix with their neighbours, which the exact colour
        // comparisons depend on.
        dx->SetLinearFiltering(false);
        dx->Clear(0xFF000000);
    }
    void TearDown() override {
        dx.reset();
        FreeQZClientOEMHandler();
    }
    // Reads the back buffer as it is now. Tests call it again after each drawing step they want to
    // check.
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    TQZTestDevice dx;
    // Borrowed from dx, so it must not be used once dx is closed. The two status texture tests
    // close dx and from then on work only with their own TQZDirectX.
    TQZGLDevice* gl = nullptr;
};

TEST_F(DrawTest, ThickLinesAndRectangles) {
    dx->DrawThickLine({2, 10}, {20, 10}, 0xFFFFFFFF, 0);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 2, 10, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 19, 10, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 10, 9, 0x000000)) << "width 0 is one pixel wide";
    EXPECT_TRUE(PixelIs(image, 10, 11, 0x000000));
    // The primitive counter is cumulative, so a test keeps a reading and compares. It catches a
    // draw that would leave no visible pixel, which a picture cannot.
    uint64_t drawn = gl->DrawnPrimitives();
    dx->DrawThickLine({5, 5}, {5, 5}, 0xFFFFFFFF, 3);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn) << "a zero-length thick line draws nothing";
    // With width 2 around y = 30 the band reaches from row 28 through row 31, and row 33 is
    // already outside it.
    dx->DrawThickLine({2, 30}, {20, 30}, 0xFFFF0000, 2);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 10, 28, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 10, 31, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 10, 33, 0x000000));

    // Rounded outwards to (30, 1)-(36, 4), then Right and Bottom one less: columns 30..35, rows 1..3.
    dx->DrawRectangle(TQZFloatRect::Create(30.5f, 1.5f, 35.2f, 4.0f), 0xFF00FF00, 1);
    image = Picture();
    // The four corners, then one point inside the top edge and one inside the left edge.
    for (auto [x, y] : {std::pair{30, 1}, {35, 1}, {35, 3}, {30, 3}, {33, 1}, {30, 2}})
        EXPECT_TRUE(PixelIs(image, x, y, 0x00FF00)) << x << "," << y;
    // One point in the hollow middle, then one step outside the right, bottom and left edges.
    for (auto [x, y] : {std::pair{32, 2}, {36, 1}, {30, 4}, {29, 2}})
        EXPECT_TRUE(PixelIs(image, x, y, 0x000000)) << x << "," << y;
    // A zero-width rectangle keeps Right at Left: one column.
    dx->DrawRectangle(TQZFloatRect::Create(40, 20, 40, 25), 0xFF0000FF, 1);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 40, 21, 0x0000FF));
    EXPECT_TRUE(PixelIs(image, 39, 21, 0x000000));
    EXPECT_TRUE(PixelIs(image, 41, 21, 0x000000));
    // Thickness 2: a second outline one pixel inside.
    dx->DrawRectangle(TQZFloatRect::Create(44, 30, 52, 38), 0xFFFFFF00, 2);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 45, 33, 0xFFFF00));
    EXPECT_TRUE(PixelIs(image, 46, 33, 0x000000));
}

TEST_F(DrawTest, CirclesArrowsAndPolygons) {
    // Radius 8 around x = 30: the point at distance 6 is filled and the one at distance 9 is not.
    dx->DrawCircle({30, 20}, 0xFFFFFFFF, 8, 0, false, 0);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 30, 20, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 36, 20, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 39, 20, 0x000000));
    EXPECT_EQ(dx->CircleCentre, QPoint(30, 20));
    // The cached circle moves to the next centre and radius.
    dx->Clear(0xFF000000);
    dx->DrawCircle({10, 10}, 0xFF00FF00, 4, 0, true, 0xFFFF0000);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 10, 10, 0x00FF00));
    // The old centre stays black after the clear, so the cached vertices really moved instead of
    // being drawn again in place.
    EXPECT_TRUE(PixelIs(image, 30, 20, 0x000000));
    // Vertex 3 lies one radius straight below the centre, here at (10, 14), so it shows both the
    // new centre and the new radius.
    EXPECT_NEAR(dx->CircleVertices[3].x - 10, 0, 0.01);
    EXPECT_NEAR(dx->CircleVertices[3].y - 10, 4, 0.01);
    // A circle of radius 0 leaves the next circle whole.
    dx->DrawCircle({20, 20}, 0xFF00FF00, 0, 0, false, 0);
    dx->Clear(0xFF000000);
    // Vertices collapsed to radius 0 could not be scaled back up to a circle. Vertex 3 at y = 28
    // shows the full radius of 8 is there again.
    dx->DrawCircle({30, 20}, 0xFFFFFFFF, 8, 0, false, 0);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 30, 20, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 36, 20, 0xFFFFFF));
    EXPECT_NEAR(dx->CircleVertices[3].y - 20, 8, 0.01);
    uint64_t drawn = gl->DrawnPrimitives();
    dx->DrawCircleSegments({10, 10}, 2, 5, 0xFFFFFFFF, 0, false, 0);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn) << "fewer than 3 segments draw nothing";

    dx->Clear(0xFF000000);
    // Read again so that the difference below belongs to the arrow alone.
    drawn = gl->DrawnPrimitives();
    dx->DrawDirectionArrow({5, 30}, {45, 30}, 0xFFFF0000, 0xFF00FF00, 4);
    EXPECT_EQ(gl->DrawnPrimitives() - drawn, 5u + 7u) << "five triangles and a seven-segment outline";
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 20, 30, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 38, 30, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 20, 40, 0x000000));

    std::vector<QPoint> points = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {16, 0}, {16, 8}};
    std::vector<uint16_t> indices(18, 0);
    for (int i = 0; i < 18; ++i)
        indices[size_t(i)] = uint16_t(i % 6);
    drawn = gl->DrawnPrimitives();
    // The numbers 5 and 17 are the highest valid positions, not counts: six points and 18 indices
    // make six triangles. Passing 16 means 17 indices, which is no multiple of three. The shapes
    // themselves do not matter, as only primitives are counted.
    dx->FillTriangulatedPolygon(points, 5, indices, 17, 0xFFFFFFFF);
    EXPECT_EQ(gl->DrawnPrimitives() - drawn, 6u);
    dx->FillTriangulatedPolygon(points, 5, indices, 16, 0xFFFFFFFF);
    EXPECT_EQ(gl->DrawnPrimitives() - drawn, 6u) << "17 indices draw nothing";
    // The highest point is 5, so 6 is the first index out of range. One bad index is enough to
    // refuse the whole polygon.
    indices[4] = 6;
    dx->FillTriangulatedPolygon(points, 5, indices, 17, 0xFFFFFFFF);
    EXPECT_EQ(gl->DrawnPrimitives() - drawn, 6u) << "an index beyond the points draws nothing";

    TQZScreenVertexList quad = CreateScreenQuad(TQZFloatRect::Create(50, 0, 60, 10), {}, {}, {}, {}, 0,
                                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    for (bool outline : {false, true}) {
        // Set to a different value in each pass so the check sees what DrawFilledPolygon leaves
        // behind. It ends on counter-clockwise culling whatever the caller had, unlike
        // RenderPolygonPath, which puts the caller's mode back.
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dx->DrawFilledPolygon(quad, 3, 0xFFFF0000, outline);
        EXPECT_EQ(gl->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW));
    }
    // The centre shows the white of the quad's own vertices; the red argument does not reach it.
    EXPECT_TRUE(PixelIs(Picture(), 55, 5, 0xFFFFFF));
}

TEST_F(DrawTest, PathBandsDrawUnderTheDefaultCullModeAndKeepIt) {
    // The device starts with counter-clockwise culling, as every draw after a fan leaves it.
    ASSERT_EQ(gl->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW));
    // Everything but the position and the 1 stays zero, so the colours checked below can only come
    // from the arguments of the render calls.
    auto vertex = [](float x, float y) { return TQZScreenVertex{x, y, 0, 1, 0, 0, 0}; };
    // Rightwards, leftwards and a sharp turn: whichever way the band winds it is filled.
    TQZScreenVertexList right = {vertex(4, 10), vertex(40, 10)};
    TQZScreenVertexList left = {vertex(40, 24), vertex(4, 24)};
    TQZScreenVertexList turn = {vertex(44, 4), vertex(60, 20), vertex(44, 40)};
    RenderPolygonPath(dx.get(), 3, false, right, 2, 0xFFFF0000, nullptr, 0);
    RenderPolygonPath(dx.get(), 3, false, left, 2, 0xFF00FF00, nullptr, 0);
    // Each leg takes its own colour: blue from (44, 4) to (60, 20), then yellow down to (44, 40).
    // The point (50, 10) lies on the first leg, and (52, 32) is just below the second, which
    // passes through (52, 30).
    RenderPolygonPathColor(dx.get(), 2, false, turn, 3, TQZColorArray{0xFF0000FF, 0xFFFFFF00}, nullptr, 0);
    EXPECT_EQ(gl->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW))
        << "the caller's cull mode comes back";
    QImage image = Picture();
    image.save(QString::fromStdString(TestOutputPath("path-bands.png")));
    EXPECT_TRUE(PixelIs(image, 20, 10, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 20, 8, 0xFF0000)) << "the band is its width on both sides";
    EXPECT_TRUE(PixelIs(image, 20, 15, 0x000000));
    EXPECT_TRUE(PixelIs(image, 20, 24, 0x00FF00));
    EXPECT_TRUE(PixelIs(image, 50, 10, 0x0000FF));
    EXPECT_TRUE(PixelIs(image, 52, 32, 0xFFFF00));
    // A cull mode the caller chose stays as well.
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    RenderPolygonPath(dx.get(), 3, false, right, 2, 0xFFFF0000, nullptr, 0);
    EXPECT_EQ(gl->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_NONE));
}

TEST_F(DrawTest, TextMeasuresBlanksAndDrawsFramedLabels) {
    TRectArray rects;
    TQZRect total;
    dx->GetCharRects(u"A B", rects, total);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[1].Width(), 16) << "a blank measures empty and counts 16";
    EXPECT_GT(rects[0].Width(), 0);
    // Character widths simply add up from 0, with the blank's 16 included, while the height is
    // that of the tallest character.
    EXPECT_EQ(total.Right, rects[0].Width() + 16 + rects[2].Width());
    EXPECT_EQ(total.Bottom, std::max({rects[0].Height(), rects[1].Height(), rects[2].Height()}));

    dx->DrawLabel("Hi", {4, 4, 60, 40}, 0, true);
    QImage image = Picture();
    TQZRect measured;
    dx->CalcTextRect("Hi", {4, 4, 60, 40}, 0, measured);
    // The frame's right side stands 3 pixels beyond the measured text, so its position follows the
    // font's measurements instead of being fixed here.
    int right = measured.Right + 3;
    EXPECT_TRUE(PixelIs(image, 4, 4, 0x606060)) << "frame";
    EXPECT_TRUE(PixelIs(image, right, measured.Bottom - 1, 0x606060));
    // Alpha 0xA0 is 160 of 255, and 32 * 160 / 255 is about 20, or 0x14. The tolerance of 1 allows
    // for rounding in the blend.
    EXPECT_TRUE(PixelIs(image, 5, measured.Bottom - 1, 0x141414, 1)) << "0xA0202020 blended over black";
    EXPECT_TRUE(PixelIs(image, right + 2, 10, 0x000000));
    // Glyph shapes depend on the font, so the test counts pure white pixels in the text area
    // instead of checking particular ones.
    int white = 0;
    for (int y = measured.Top; y < measured.Bottom; ++y)
        for (int x = measured.Left; x < right; ++x)
            white += (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 5) << SaveTestPicture(image, "label");
}

TEST_F(DrawTest, AlphaTexturesKeyOutTheBackground) {
    QImage bitmap(2, 1, QImage::Format_RGB32);
    // The key colour is 32 in each channel and the tolerance is 40. Red 72 differs by exactly 40
    // and still matches, while red 73 in the next pixel differs by 41. A match changes only the
    // alpha, to 225 or 0xE1, and keeps the colour.
    bitmap.setPixel(0, 0, qRgb(72, 0, 20));
    bitmap.setPixel(1, 0, qRgb(73, 32, 32));
    int id = dx->CreateAlphaTextureFromBitmap(bitmap, 0x00202020, 40, 225);
    ASSERT_NE(id, -1);
    TQZLockedRect locked;
    TQZGLTexturePtr texture = QZDirectXResources->GetTexture(id)->Texture;
    ASSERT_EQ(texture->LockRect(0, locked), D3D_OK);
    uint32_t texels[2];
    // Copied out while the lock is held, because the pointer is only good until UnlockRect.
    std::memcpy(texels, locked.Bits, 8);
    texture->UnlockRect(0);
    EXPECT_EQ(texels[0], 0xE1480014u) << "within the tolerance: translucent";
    EXPECT_EQ(texels[1], 0xFF492020u) << "one level beyond: opaque";
    // A bitmap with three bytes per pixel is refused with -1.
    EXPECT_EQ(dx->CreateAlphaTextureFromBitmap(bitmap.convertToFormat(QImage::Format_RGB888), 0, 40, 225),
              -1);
}

TEST_F(DrawTest, ImagesBecomeSurfacesAndBitmaps) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(2 /* RGB */, 5, 3);
    // Every pixel gets its own value, so swapped rows, columns or channels would show. Pixel (4,
    // 2) holds 0x50A0F2, with no carry between the channels.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            reinterpret_cast<uint32_t*>(image->GetPtrOfPixelRow(y))[x] = uint32_t(0x102030 * (x + 1) + y);
    QImage bitmap = CreateBitmapFromRGBQZImage(image);
    ASSERT_EQ(bitmap.size(), QSize(5, 3));
    EXPECT_EQ(bitmap.pixel(4, 2) & 0xFFFFFF, uint32_t(0x102030 * 5 + 2));
    // With video surfaces in the adapter's format, the picture can be compared pixel for pixel
    // after reading it back.
    YUVSurfaceFormat = AdapterFormat;
    int id = dx->CreateSurfaceFromQZImage(image);
    ASSERT_NE(id, -1);
    QImage back = gl->ReadSurface(QZDirectXResources->GetSurface(id)->Surface);
    EXPECT_TRUE(PixelIs(back, 4, 2, 0x102030 * 5 + 2));
    // The static call takes no device and works through this global. It is cleared before the next
    // assertion, which may leave the test, so it never outlasts dx.
    MainDirectX = dx.get();
    QImage viaMain = TQZDirectX::CreateBitmapFromQZImage(image, 5, 3);
    MainDirectX = nullptr;
    ASSERT_FALSE(viaMain.isNull());
    EXPECT_TRUE(PixelIs(viaMain, 1, 1, 0x102030 * 2 + 1));
    EXPECT_EQ(dx->CreateSurfaceFromQZImage(nullptr), -1);
}

TEST_F(DrawTest, ColorFillWritesWholePixelsWithinEachRow) {
    TQZGLSurfacePtr surface;
    ASSERT_EQ(gl->CreateOffscreenPlainSurface(3, 2, D3DFMT_YUY2, D3DPOOL_DEFAULT, surface), D3D_OK);
    TQZLockedRect locked;
    ASSERT_EQ(surface->LockRect(locked), D3D_OK);
    // Zeroes both rows including their padding, so that a write past the last pixel can be seen.
    std::memset(locked.Bits, 0, size_t(locked.Pitch) * 2);
    surface->UnlockRect();
    dx->ColorFill(surface, 0xABCD1234);
    ASSERT_EQ(surface->LockRect(locked), D3D_OK);
    // Three YUY2 pixels take 6 bytes, and the pitch of 8 leaves two bytes of padding, which are
    // checked at the end of each row.
    ASSERT_EQ(locked.Pitch, 8);
    for (int y = 0; y < 2; ++y) {
        const uint8_t* row = locked.Bits + y * locked.Pitch;
        for (int x = 0; x < 3; ++x) {
            // Only the low 16 bits of 0xABCD1234 fit a two-byte pixel, stored low byte first:
            // 0x34, then 0x12.
            EXPECT_EQ(row[2 * x], 0x34);
            EXPECT_EQ(row[2 * x + 1], 0x12);
        }
        EXPECT_EQ(row[6], 0) << "nothing past the row's three pixels";
        EXPECT_EQ(row[7], 0);
    }
    surface->UnlockRect();
}

TEST_F(DrawTest, StatusTexturesFollowTheTable) {
    // Textures are looked up through the global QZDirectXResources, so the fixture's device is
    // closed before the test builds its own.
    dx.CloseDevice();
    TQZDirectX full(nullptr, 0, "full", false, 64, 48, false, true);
    for (int id : {full.WaitingForRefreshTextureId, full.NoDataTextureId, full.CameraLostTextureId,
                   full.ServerLostTextureId, full.PrivacyZoneTextureId, full.OutOfDateTextureId})
        EXPECT_NE(id, -1);
    for (int id :
         {full.CompanyLogoTextureId, full.MotionDetectedTextureId, full.PeopleTextureId, full.TrashTextureId})
        EXPECT_EQ(id, -1) << "no branding pictures";
    TQZDirectXTexture* noData = QZDirectXResources->GetTexture(full.NoDataTextureId);
    EXPECT_EQ(noData->Texture->Width(), 512u);
    // Three levels halve the size each time: 512, 256 and 128.
    EXPECT_EQ(noData->Texture->LevelCount(), 3u);
    TQZDirectXTexture* lost = QZDirectXResources->GetTexture(full.CameraLostTextureId);
    EXPECT_EQ(lost->Texture->Width(), 512u);
    EXPECT_EQ(lost->Texture->Height(), 64u);
    EXPECT_EQ(lost->Format, D3DFMT_A8R8G8B8);
    QImage corner = full.CreateBitmapFromTexture(full.CameraLostTextureId, 512, 64);
    ASSERT_FALSE(corner.isNull());
    EXPECT_TRUE(PixelIs(corner, 0, 0, 0x202020));
    // Holds the no-data picture, despite the variable's name.
    QImage waiting = full.CreateBitmapFromTexture(full.NoDataTextureId, 512, 512);
    EXPECT_TRUE(PixelIs(waiting, 2, 2, 0xFFFBF0, 1));

    // Apart from the title, only the last argument differs from full. With false, the waiting and
    // camera lost textures are left out, but the privacy zone and out of date ones are still made.
    TQZDirectX reduced(nullptr, 0, "reduced", false, 64, 48, false, false);
    EXPECT_EQ(reduced.WaitingForRefreshTextureId, -1);
    EXPECT_EQ(reduced.CameraLostTextureId, -1);
    EXPECT_NE(reduced.PrivacyZoneTextureId, -1);
    EXPECT_NE(reduced.OutOfDateTextureId, -1);
}

TEST_F(DrawTest, BrandingPicturesBecomeStatusTexturesAndAMissingLogoStaysNone) {
    ConvertKeys();
    // The process id keeps test processes that run at the same time out of each other's folder.
    std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("status-branding-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    IQZDataPtr tree = CreateQZData();
    IQZDataPtr pictures = tree->SetNewQZData("Pictures");
    // Only these two pictures go into the file. The logo and the recording picture are left out on
    // purpose, and their ids must then be -1.
    for (const char* name : {"MotionDetectedSimple", "people"}) {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(qRgb(0, 200, 0));
        QByteArray bytes;
        // The PNG is encoded in memory, and its compressed bytes are stored, not the pixels.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        IQZDataPtr picture;
        pictures->AddNewQZData(picture);
        picture->SetString("Name", name);
        picture->SetString("Extension", ".png");
        picture->SetRawDataFromBuffer("Data", bytes.constData(), int32_t(bytes.size()));
    }
    tree->SaveToEncryptedFile((folder / "ClientData.qze").string(), CrypKey2);
    // Order matters here: the file is complete before the data folder points to it, and the old
    // handler is freed after that, so the next one is built from this folder when the device below
    // loads its pictures.
    TQZScopedDataFolder brandedFolder(folder.string());
    FreeQZClientOEMHandler();
    dx.CloseDevice();
    TQZDirectX full(nullptr, 0, "branded", false, 64, 48, false, true);
    EXPECT_EQ(full.CompanyLogoTextureId, -1);
    // An assertion that ends the test, as the lookups below need a valid id.
    ASSERT_NE(full.MotionDetectedTextureId, -1);
    ASSERT_NE(full.PeopleTextureId, -1);
    EXPECT_EQ(full.RecordingTextureId, -1);
    // Both sources are 8 by 8, so the widths of 32 and 256 come from the status table, not from
    // the pictures.
    EXPECT_EQ(QZDirectXResources->GetTexture(full.MotionDetectedTextureId)->Texture->Width(), 32u);
    EXPECT_EQ(QZDirectXResources->GetTexture(full.PeopleTextureId)->Texture->Width(), 256u);
    EXPECT_EQ(QZDirectXResources->GetTexture(full.PeopleTextureId)->Kind, 2)
        << "made again from its stream after a reset";
    EXPECT_NE(full.NoDataTextureId, -1);
    std::filesystem::remove_all(folder);
}

TEST_F(DrawTest, StillsAddTheirColourThroughStageZeroAndTextFollowsA3DDraw) {
    // The slide show's stills: colour = texture + vertex colour, alpha from the vertex colour, blended.
    QImage bitmap(2, 2, QImage::Format_ARGB32);
    bitmap.fill(qRgb(0x80, 0x40, 0x20));
    int texture = dx->CreateTextureFromBitmap(bitmap, QSize(2, 2), 1);
    ASSERT_NE(texture, -1);
    struct Row {
        const char* name;
        uint32_t colour, expected;
    } rows[] = {{"opaque black shows the picture", 0xFF000000, 0x804020},
                {"a tint adds", 0xFF4C0000, 0xCC4020},
                {"white washes out", 0xFFFFFFFF, 0xFFFFFF},
                {"half opacity over the grey background", 0x80000000, 0x604030}};
    for (const Row& row : rows) {
        dx->Clear(0xFF404040);
        dx->SetTexture(texture);
        gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        // The shift binds before the comparison, so this tests the alpha byte. Only the last row
        // is translucent and gets blended.
        if (row.colour >> 24 < 0xFF) {
            dx->SetAlphaBlending(true);
            gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        }
        dx->DrawQuad(TQZFloatRect::Create(0, 0, 16, 16), row.colour);
        // Stage states outlast the draw, so they are put back before the next row and before the
        // text below.
        gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dx->SetAlphaBlending(false);
        dx->SetTexture(-1);
        EXPECT_TRUE(PixelIs(Picture(), 8, 8, row.expected, 2)) << row.name;
    }
    // Text drawn while a 3D draw's vertex format and stage are still set keeps its own.
    dx->Clear(0xFF000000);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    // Left at adding on purpose while the text is drawn, and set back by the test afterwards.
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    dx->DrawText("Hi", {4, 4, 60, 40}, 0, false, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(gl->GetFVF(), D3DFVF_MAPVERTEX) << "the format the caller set is back";
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    QImage image = Picture();
    TQZRect measured;
    dx->CalcTextRect("Hi", {4, 4, 60, 40}, 0, measured);
    int white = 0;
    for (int y = measured.Top; y < measured.Bottom; ++y)
        for (int x = measured.Left; x < measured.Right + 3; ++x)
            white += (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 5) << SaveTestPicture(image, "label-after-3d");
    QZDirectXResources->ReleaseTexture(texture);
}

// Plain geometry without a device, hence no fixture. ToRect rounds outwards, so -2.5 becomes -3
// and 4.2 becomes 5, while Width and CenterY come from the unrounded edges.
TEST(FloatRectTest, RoundingAndTouching) {
    TQZFloatRect rect = TQZFloatRect::Create(1.5f, -2.5f, 4.2f, 6.0f);
    EXPECT_EQ(rect.ToRect(), (TQZRect{1, -3, 5, 6}));
    EXPECT_FLOAT_EQ(rect.Width, 2.7f);
    EXPECT_FLOAT_EQ(rect.CenterY, 1.75f);
    // The two share only the edge x = 10. Overlaps needs a common area, whereas IntersectsWith
    // accepts touching, and Contains accepts an equal rectangle.
    TQZFloatRect a = TQZFloatRect::Create(0, 0, 10, 10), b = TQZFloatRect::Create(10, 0, 20, 10);
    EXPECT_FALSE(a.Overlaps(b));
    EXPECT_TRUE(a.IntersectsWith(b));
    EXPECT_TRUE(a.Overlaps(TQZFloatRect::Create(9, 9, 20, 20)));
    EXPECT_TRUE(a.Contains(TQZFloatRect::Create(0, 0, 10, 10)));
    TQZFloatRect clipped = TQZFloatRect::Create(-5, 2, 15, 8);
    clipped.ClipTo(a);
    EXPECT_EQ(clipped.Left, 0);
    EXPECT_EQ(clipped.Right, 10);
    // Width is still 15 - (-5) = 20 although the edges are now 10 apart. Code that needs the size
    // after ClipTo has to take Right - Left.
    EXPECT_FLOAT_EQ(clipped.Width, 20) << "ClipTo leaves the derived fields";
    TQZScreenVertexList one = {{5, 7, 0, 1, 0, 0, 0}};
    TQZFloatRect bound;
    GetVertexListBound(one, bound);
    EXPECT_EQ(bound.ToRect(), (TQZRect{5, 7, 5, 7}));
    // With x falling from vertex to vertex, the maximum sits in the first one and the minimum in
    // the last, so both ends of the list must count.
    TQZScreenVertexList three = {{10, 0, 0, 1, 0, 0, 0}, {5, 0, 0, 1, 0, 0, 0}, {3, 0, 0, 1, 0, 0, 0}};
    GetVertexListBound(three, bound);
    EXPECT_EQ(bound.Left, 3);
    EXPECT_EQ(bound.Right, 10);
}

} // namespace

} // namespace QZDirectXDraw_test
