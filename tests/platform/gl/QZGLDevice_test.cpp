// The device layer under Xvfb: drawing lands on the pixels Direct3D would pick, states behave, loss and reset
// follow the pool rules, fonts and effects draw.
#include "platform/gl/QZGLDevice.h"

#include <QImage>
#include <QOpenGLExtraFunctions>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/gl/QZGLEffect.h"
#include "platform/gl/QZGLFont.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestWait.h"

namespace QZGLDevice_test {
using namespace qzgl;

namespace {

class GLDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        TQZPresentParameters params;
        params.BackBufferWidth = 32;
        params.BackBufferHeight = 24;
        std::string error;
        ASSERT_EQ(TQZGLDevice::Create(nullptr, params, device, error), D3D_OK) << error;
        ASSERT_EQ(device->CreateRenderTarget(32, 24, D3DFMT_X8R8G8B8, 0, 0, false, target), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(target), D3D_OK);
        device->SetRenderState(D3DRS_ZENABLE, 0);
        device->SetFVF(D3DFVF_SCREENVERTEX);
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    QImage Picture() { return device->ReadSurface(target); }
    // Window shown at 32 x 24 and exposed, with a swap chain of its size on the device.
    void ShowWindowWithChain(QWindow& window, TQZGLSwapChainPtr& chain) {
        window.resize(32, 24);
        TQZPresentParameters params;
        params.BackBufferWidth = 32;
        params.BackBufferHeight = 24;
        params.DeviceWindow = &window;
        ASSERT_EQ(device->CreateAdditionalSwapChain(params, chain), D3D_OK);
        window.show();
        ASSERT_TRUE(qztest::WaitServing([&] { return window.isExposed(); }));
    }
    // A shown window whose back buffer, the render target afterwards, was cleared blue and presented whole.
    void PresentBlueInShownWindow(QWindow& window, TQZGLSwapChainPtr& chain) {
        ASSERT_NO_FATAL_FAILURE(ShowWindowWithChain(window, chain));
        ASSERT_EQ(device->SetRenderTarget(chain->BackBuffer()), D3D_OK);
        device->Clear(D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
        ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr), D3D_OK);
    }
    void Fan(std::initializer_list<TQZScreenVertex> v) {
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, uint32_t(v.size() - 2), v.begin(),
                                          sizeof(TQZScreenVertex)),
                  D3D_OK);
    }
    void Quad(float l, float t, float r, float b, uint32_t color, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1) {
        Fan({{l, t, 0, 1, color, u0, v0},
             {r, t, 0, 1, color, u1, v0},
             {r, b, 0, 1, color, u1, v1},
             {l, b, 0, 1, color, u0, v1}});
    }
    std::unique_ptr<TQZGLDevice> device;
    TQZGLSurfacePtr target;
};

TEST_F(GLDeviceTest, ClearFillsTheViewportOnlyWithTheArgbColour) {
    device->SetViewport({4, 4, 8, 8, 0, 1});
    device->Clear(D3DCLEAR_TARGET, 0xFF336699, 1, 0);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 4, 4, 0x336699));
    EXPECT_TRUE(PixelIs(image, 11, 11, 0x336699));
    EXPECT_TRUE(PixelIs(image, 3, 4, 0x000000));
    EXPECT_TRUE(PixelIs(image, 12, 11, 0x000000));
}

TEST_F(GLDeviceTest, QuadsAndLinesCoverThePixelsDirect3DCovers) {
    // A quad from (2, 3) to (6, 8) covers columns 2..5 and rows 3..7; a line on y = 10 from x 1 to 9 covers
    // row 10 from column 1 up to column 8.
    Quad(2, 3, 6, 8, 0xFFFF0000);
    TQZScreenVertex line[] = {{1, 10, 0, 1, 0xFF00FF00, 0, 0}, {9, 10, 0, 1, 0xFF00FF00, 0, 0}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(TQZScreenVertex)), D3D_OK);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 2, 3, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 5, 7, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 6, 7, 0x000000));
    EXPECT_TRUE(PixelIs(image, 5, 8, 0x000000));
    EXPECT_TRUE(PixelIs(image, 1, 2, 0x000000));
    EXPECT_TRUE(PixelIs(image, 1, 10, 0x00FF00));
    EXPECT_TRUE(PixelIs(image, 8, 10, 0x00FF00));
    EXPECT_TRUE(PixelIs(image, 9, 10, 0x000000));
    EXPECT_TRUE(PixelIs(image, 4, 9, 0x000000));
    EXPECT_TRUE(PixelIs(image, 4, 11, 0x000000));
}

TEST_F(GLDeviceTest, CullModeCountsWindingAsSeenOnTheScreen) {
    // Clockwise on the screen (y grows downwards): top-left, top-right, bottom-right.
    TQZScreenVertex clockwise[] = {
        {0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {16, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {16, 16, 0, 1, 0xFFFFFFFF, 0, 0}};
    TQZScreenVertex counter[] = {clockwise[0], clockwise[2], clockwise[1]};
    struct Case {
        uint32_t cull;
        const TQZScreenVertex* vertices;
        bool drawn;
    } cases[] = {{D3DCULL_CCW, clockwise, true},
                 {D3DCULL_CCW, counter, false},
                 {D3DCULL_CW, clockwise, false},
                 {D3DCULL_NONE, counter, true}};
    for (const Case& c : cases) {
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        device->SetRenderState(D3DRS_CULLMODE, c.cull);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c.vertices, sizeof(TQZScreenVertex));
        EXPECT_TRUE(PixelIs(Picture(), 12, 4, c.drawn ? 0xFFFFFF : 0x000000)) << "cull " << c.cull;
    }
}

TEST_F(GLDeviceTest, TexturedQuadModulatesAndBlends) {
    TQZGLTexturePtr texture;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), D3D_OK);
    uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF};
    ASSERT_EQ(texture->WriteLevel(0, reinterpret_cast<uint8_t*>(texels), 8), D3D_OK);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Texel centres sit half a pixel inside the quad's edges, as with Direct3D.
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 2, 2, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 12, 2, 0x00FF00));
    EXPECT_TRUE(PixelIs(image, 2, 12, 0x0000FF));
    // Half-transparent white over a grey background, with the vertex colour halving green.
    device->Clear(D3DCLEAR_TARGET, 0xFF404040, 1, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFF80FF);
    EXPECT_TRUE(PixelIs(Picture(), 12, 12, 0xA060A0, 2));
    // The alpha test drops what fails it.
    device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 2, 2, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 12, 12, 0x000000));
}

TEST_F(GLDeviceTest, StencilMasksLaterDrawing) {
    device->SetRenderTarget(target);
    TQZGLSurfacePtr depth;
    ASSERT_EQ(device->CreateDepthStencilSurface(32, 24, D3DFMT_D24S8, depth), D3D_OK);
    device->SetDepthStencilSurface(depth);
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_STENCILENABLE, 1);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(0, 0, 8, 24, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    Quad(0, 0, 32, 24, 0xFF00FF00);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 4, 10, 0x00FF00));
    EXPECT_TRUE(PixelIs(image, 20, 10, 0x000000));
}

TEST_F(GLDeviceTest, RowsReadIntoTheCallersMemoryKeepItsStrideAndComeBackOpaque) {
    // A quad drawn half transparent without blending leaves alpha 0x80 in the target; an X8R8G8B8 target's
    // rows read back opaque, top row first, each at the caller's stride, the padding between rows untouched.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    Quad(0, 0, 32, 12, 0x80336699);
    const int32_t stride = 32 * 4 + 16;
    std::vector<uint8_t> rows(size_t(stride) * 24, 0xAB);
    ASSERT_TRUE(device->ReadSurfaceRows(target, rows.data(), stride));
    auto pixel = [&](int x, int y) {
        uint32_t value;
        std::memcpy(&value, rows.data() + size_t(y) * stride + size_t(x) * 4, 4);
        return value;
    };
    EXPECT_EQ(pixel(0, 0), 0xFF336699u);
    EXPECT_EQ(pixel(31, 11), 0xFF336699u);
    EXPECT_EQ(pixel(5, 12), 0xFF000000u);
    EXPECT_EQ(pixel(31, 23), 0xFF000000u);
    for (int y = 0; y < 24; ++y)
        for (int i = 32 * 4; i < stride; ++i)
            ASSERT_EQ(rows[size_t(y) * stride + size_t(i)], 0xAB) << "row " << y;
    // The whole picture matches the copy ReadSurface makes.
    const QImage image = Picture();
    for (int y = 0; y < 24; ++y)
        ASSERT_EQ(std::memcmp(image.constScanLine(y), rows.data() + size_t(y) * stride, 32 * 4), 0)
            << "row " << y;
    // A caller that sets the alpha itself gets the rows as drawn.
    std::vector<uint8_t> asDrawn(size_t(stride) * 24, 0xAB);
    ASSERT_TRUE(device->ReadSurfaceRows(target, asDrawn.data(), stride, false));
    uint32_t drawn;
    std::memcpy(&drawn, asDrawn.data(), 4);
    EXPECT_EQ(drawn, 0x80336699u);
    // A stride shorter than a row, one not in whole pixels, no memory or no surface read nothing.
    std::vector<uint8_t> untouched(rows);
    EXPECT_FALSE(device->ReadSurfaceRows(target, rows.data(), 31 * 4));
    EXPECT_FALSE(device->ReadSurfaceRows(target, rows.data(), 32 * 4 + 2));
    EXPECT_FALSE(device->ReadSurfaceRows(target, nullptr, stride));
    EXPECT_FALSE(device->ReadSurfaceRows(nullptr, rows.data(), stride));
    EXPECT_EQ(rows, untouched);
}

TEST_F(GLDeviceTest, StretchRectScalesBetweenSurfaces) {
    TQZGLSurfacePtr source;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 1, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, source), D3D_OK);
    TQZLockedRect locked;
    ASSERT_EQ(source->LockRect(locked), D3D_OK);
    uint32_t pixels[2] = {0xFFFF0000, 0xFF0000FF};
    std::memcpy(locked.Bits, pixels, 8);
    source->UnlockRect();
    TQZRect dest{0, 0, 8, 4};
    ASSERT_EQ(device->StretchRect(source, nullptr, target, &dest, D3DTEXF_POINT), D3D_OK);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 1, 0, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 6, 3, 0x0000FF));
    EXPECT_TRUE(PixelIs(image, 9, 0, 0x000000));
    TQZRect outside{0, 0, 40, 4};
    EXPECT_EQ(device->StretchRect(source, nullptr, target, &outside, D3DTEXF_POINT), D3DERR_INVALIDCALL);
}

// A drawn scene kept in a colour target and a depth surface and put back into part of the target: that part
// gets the scene's pixels and its depth (a later draw behind the scene stays hidden there), the rest keeps
// the target's own; surfaces of the wrong kind and rectangles outside are refused.
TEST_F(GLDeviceTest, CopyTargetCarriesColourAndDepth) {
    TQZGLSurfacePtr keptColour, keptDepth, depth;
    ASSERT_EQ(device->CreateRenderTarget(32, 24, D3DFMT_A8R8G8B8, 0, 0, false, keptColour), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(32, 24, D3DFMT_D24S8, keptDepth), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(32, 24, D3DFMT_D24S8, depth), D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(depth), D3D_OK);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    const auto quad = [this](float left, float right, float z, uint32_t colour) {
        Fan({{left, 0, z, 1, colour, 0, 0},
             {right, 0, z, 1, colour, 0, 0},
             {right, 24, z, 1, colour, 0, 0},
             {left, 24, z, 1, colour, 0, 0}});
    };
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    quad(0, 32, 0.25f, 0xFFFF0000);
    const TQZRect whole{0, 0, 32, 24}, left{0, 0, 16, 24};
    ASSERT_EQ(device->CopyTarget(target, depth, keptColour, keptDepth, whole), D3D_OK);
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1, 0);
    ASSERT_EQ(device->CopyTarget(keptColour, keptDepth, target, depth, left), D3D_OK);
    quad(0, 32, 0.5f, 0xFF00FF00);
    const QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 2, 3, 0xFF0000)); // the kept scene, in front of the later draw
    EXPECT_TRUE(PixelIs(image, 15, 20, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 16, 3, 0x00FF00)); // outside the copy: the cleared depth let it through
    EXPECT_TRUE(PixelIs(image, 31, 23, 0x00FF00));
    // Colour alone when either pair lacks its depth.
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1, 0);
    ASSERT_EQ(device->CopyTarget(keptColour, nullptr, target, depth, whole), D3D_OK);
    quad(0, 32, 0.5f, 0xFF00FF00);
    EXPECT_TRUE(PixelIs(Picture(), 2, 3, 0x00FF00));

    const TQZRect outside{0, 0, 33, 24}, empty{4, 4, 4, 8};
    EXPECT_EQ(device->CopyTarget(keptColour, keptDepth, target, depth, outside), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CopyTarget(keptColour, keptDepth, target, depth, empty), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CopyTarget(keptDepth, keptDepth, target, depth, whole), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CopyTarget(keptColour, keptColour, target, depth, whole), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CopyTarget(nullptr, keptDepth, target, depth, whole), D3DERR_INVALIDCALL);
    device->SetDepthStencilSurface(nullptr);
}

TEST_F(GLDeviceTest, YUY2ConvertsEveryChromaPairAsTheIntegerFormulaRoundsIt) {
    // Every U, V pair (a texel column per U, a row per V) under a few luma pairs, converted 1:1 into the
    // current render target (the short program), from an odd source column (the pair's second pixel first)
    // and scaled two times into another surface (the general program): each pixel is the full-range formula
    // in integers, halves rounded up, clamped.
    constexpr int kW = 512, kH = 256;
    TQZGLSurfacePtr source, direct, scaled;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_YUY2, D3DPOOL_DEFAULT, source), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, 0, 0, false, direct), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(kW * 2, kH * 2, D3DFMT_X8R8G8B8, 0, 0, false, scaled), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(direct), D3D_OK);
    auto expected = [](int y, int u, int v) {
        auto byte = [](int sum) { return uint32_t(std::clamp((sum + 128) >> 8, 0, 255)); };
        u -= 128, v -= 128;
        return byte(256 * y + 359 * v) << 16 | byte(256 * y - 183 * v - 88 * u) << 8 |
               byte(256 * y + 454 * u);
    };
    for (const auto& [y0, y1] : {std::pair{0, 255}, std::pair{16, 235}, std::pair{128, 77}}) {
        std::vector<uint8_t> texels(size_t(kW) * 2 * kH);
        for (int v = 0; v < kH; ++v)
            for (int u = 0; u < kW / 2; ++u) {
                uint8_t* t = &texels[(size_t(v) * (kW / 2) + size_t(u)) * 4];
                t[0] = uint8_t(y0), t[1] = uint8_t(u), t[2] = uint8_t(y1), t[3] = uint8_t(v);
            }
        ASSERT_EQ(source->WriteRows(texels.data(), kH, kW * 2), D3D_OK);
        // Source pixel (x, y) as the destination shows it.
        auto want = [&](int x, int y) { return expected(x % 2 ? y1 : y0, x / 2, y); };
        auto check = [&](const QImage& image, int scale, int shift, int width, const char* what) {
            int wrong = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < width; ++x) {
                    const uint32_t got = image.pixel(x, y) & 0xFFFFFF,
                                   ref = want(x / scale + shift, y / scale);
                    if (got != ref && ++wrong <= 3)
                        ADD_FAILURE() << what << " Y " << y0 << "/" << y1 << " at " << x << "," << y << ": "
                                      << std::hex << got << " not " << ref;
                }
            EXPECT_EQ(wrong, 0) << what;
        };
        ASSERT_EQ(device->StretchRect(source, nullptr, direct, nullptr, D3DTEXF_LINEAR), D3D_OK);
        check(device->ReadSurface(direct), 1, 0, kW, "1:1");
        const TQZRect from{1, 0, kW, kH}, to{0, 0, kW - 1, kH};
        ASSERT_EQ(device->StretchRect(source, &from, direct, &to, D3DTEXF_POINT), D3D_OK);
        check(device->ReadSurface(direct), 1, 1, kW - 1, "odd column first");
        ASSERT_EQ(device->StretchRect(source, nullptr, scaled, nullptr, D3DTEXF_POINT), D3D_OK);
        check(device->ReadSurface(scaled), 2, 0, kW * 2, "scaled");
    }
}

TEST_F(GLDeviceTest, ResetNeedsDefaultPoolObjectsReleasedAndKeepsManagedOnes) {
    TQZGLTexturePtr managed, fromDefault;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed), D3D_OK);
    uint32_t texel = 0xFF123456;
    managed->WriteLevel(0, reinterpret_cast<uint8_t*>(&texel), 4);
    ASSERT_EQ(
        device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, fromDefault),
        D3D_OK);

    device->SetLostStateForTest(D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(device->Parameters()), D3DERR_DEVICELOST);
    device->SetLostStateForTest(D3DERR_DEVICENOTRESET);
    // The render target and the default-pool texture are still held.
    EXPECT_EQ(device->Reset(device->Parameters()), D3DERR_INVALIDCALL);
    target.reset();
    fromDefault.reset();
    EXPECT_EQ(device->LiveDefaultPoolObjects(), 0);
    EXPECT_EQ(device->Reset(device->Parameters()), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

    TQZGLSurfacePtr backBuffer;
    ASSERT_EQ(device->GetBackBuffer(backBuffer), D3D_OK);
    EXPECT_EQ(backBuffer->Width(), 32u);
    device->SetRenderTarget(backBuffer);
    device->SetTexture(0, managed);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    target = backBuffer;
    Quad(0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_TRUE(PixelIs(Picture(), 1, 1, 0x123456));
}

TEST_F(GLDeviceTest, ARectangleWrittenIntoALevelLeavesTheRestAsItWas) {
    // Both pools: the default pool's level is read back by the lock, the managed one's copy must follow.
    for (uint32_t pool : {uint32_t(D3DPOOL_DEFAULT), uint32_t(D3DPOOL_MANAGED)}) {
        SCOPED_TRACE(pool == D3DPOOL_DEFAULT ? "default pool" : "managed pool");
        TQZGLTexturePtr texture;
        ASSERT_EQ(device->CreateTexture(4, 3, 1, 0, D3DFMT_A8R8G8B8, pool, texture), D3D_OK);
        std::vector<uint32_t> level(12, 0x11223344);
        ASSERT_EQ(texture->WriteLevel(0, reinterpret_cast<const uint8_t*>(level.data()), 16), D3D_OK);
        // 2 x 2 at (1, 1), reaching the right and bottom edges.
        const uint32_t cell[4] = {0xA0000001, 0xA0000002, 0xA0000003, 0xA0000004};
        ASSERT_EQ(texture->WriteRect(0, 1, 1, 2, 2, reinterpret_cast<const uint8_t*>(cell)), D3D_OK);
        // Beyond the level, or under a lock, nothing is written.
        const uint32_t stray[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
        EXPECT_EQ(texture->WriteRect(0, 3, 0, 2, 1, reinterpret_cast<const uint8_t*>(stray)),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(texture->WriteRect(0, 0, 2, 1, 2, reinterpret_cast<const uint8_t*>(stray)),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(texture->WriteRect(1, 0, 0, 1, 1, reinterpret_cast<const uint8_t*>(stray)),
                  D3DERR_INVALIDCALL);
        TQZLockedRect locked;
        ASSERT_EQ(texture->LockRect(0, locked), D3D_OK);
        EXPECT_EQ(texture->WriteRect(0, 0, 0, 1, 1, reinterpret_cast<const uint8_t*>(stray)),
                  D3DERR_INVALIDCALL);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                uint32_t texel = 0;
                std::memcpy(&texel, locked.Bits + y * uint32_t(locked.Pitch) + x * 4, 4);
                const bool inside = x >= 1 && x <= 2 && y >= 1;
                EXPECT_EQ(texel, inside ? cell[(y - 1) * 2 + (x - 1)] : 0x11223344u) << x << "," << y;
            }
        texture->UnlockRect(0);
    }
}

TEST_F(GLDeviceTest, FontMeasuresLikeDirect3DAndDrawsInsideItsRectangle) {
    TQZGLFontPtr font;
    TQZGLFont::Description description;
    description.Height = 16;
    description.Weight = 700;
    ASSERT_EQ(TQZGLFont::Create(device.get(), description, font), D3D_OK);
    TQZRect blank{0, 0, 0, 0};
    int blankHeight = font->DrawText(" ", blank, DT_CALCRECT, 0);
    EXPECT_EQ(blankHeight, blank.Height());
    EXPECT_EQ(blank.Width(), 0) << "trailing blanks are not measured";
    TQZRect word{2, 2, 2, 2};
    int height = font->DrawText("Wg", word, DT_CALCRECT, 0);
    EXPECT_GT(word.Width(), 8);
    EXPECT_GE(height, 16);
    EXPECT_EQ(word.Height(), height);
    TQZRect twoLines{0, 0, 0, 0};
    EXPECT_EQ(font->DrawText("a\nb", twoLines, DT_CALCRECT, 0), 2 * height);

    device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    EXPECT_EQ(font->DrawText("Wg", word, 0, 0xFFFFFFFF), height);
    QImage image = Picture();
    int inside = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            bool lit = (image.pixel(x, y) & 0xFF) > 0x80;
            bool within = x >= word.Left && x < word.Right && y >= word.Top && y < word.Bottom;
            (within ? inside : outside) += lit ? 1 : 0;
        }
    EXPECT_GT(inside, 10) << SaveTestPicture(image, "text");
    EXPECT_EQ(outside, 0) << SaveTestPicture(image, "text");
    // The atlas goes with the lost-device step and comes back on the next draw.
    font->OnLostDevice();
    EXPECT_FALSE(font->HasAtlas());
    EXPECT_EQ(device->LiveDefaultPoolObjects(), 1) << "only the render target is left";
}

TEST_F(GLDeviceTest, AGlyphBatchDrawsManyTextsAsTheyLookAloneInOneCallPerAtlas) {
    TQZGLFontPtr bold, plain;
    TQZGLFont::Description description;
    description.Height = 16;
    description.Weight = 700;
    ASSERT_EQ(TQZGLFont::Create(device.get(), description, bold), D3D_OK);
    description.Height = 11;
    description.Weight = 400;
    ASSERT_EQ(TQZGLFont::Create(device.get(), description, plain), D3D_OK);
    TQZGLSurfacePtr wide;
    ASSERT_EQ(device->CreateRenderTarget(160, 64, D3DFMT_X8R8G8B8, 0, 0, false, wide), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(wide), D3D_OK);
    target = wide;
    // Texts of both fonts, colours and layouts; the last one is clipped by its rectangle.
    struct Text {
        TQZGLFont* font;
        const char* text;
        TQZRect rect;
        uint32_t format;
        uint32_t color;
    } const texts[] = {
        {bold.get(), "Gate 7", {2, 2, 80, 22}, DT_NOCLIP, 0xFFFFFFFF},
        {plain.get(), "car\nvan", {84, 2, 150, 40}, DT_CENTER, 0xFFFF4000},
        {bold.get(), "\xE2\x82\xAC 5", {2, 30, 80, 60}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, 0x8000FF00},
        {plain.get(), "clipped text", {84, 44, 110, 52}, 0, 0xFF40C0FF},
    };
    auto draw = [&](bool batched) {
        device->Clear(D3DCLEAR_TARGET, 0xFF202020, 1, 0);
        TQZGLGlyphBatch batch(device.get());
        for (const Text& t : texts) {
            TQZRect rect = t.rect;
            int height = batched ? t.font->BatchText(batch, t.text, rect, t.format, t.color)
                                 : t.font->DrawText(t.text, rect, t.format, t.color);
            EXPECT_GT(height, 0) << t.text;
        }
        if (batched) {
            EXPECT_EQ(batch.TextCount(), 4u);
            EXPECT_EQ(batch.AtlasCount(), 2u) << "one atlas per font";
            const size_t quads = batch.QuadCount();
            EXPECT_GT(quads, 15u);
            const uint64_t calls = device->DrawCalls(), primitives = device->DrawnPrimitives();
            EXPECT_EQ(batch.Draw(), D3D_OK);
            EXPECT_EQ(device->DrawCalls() - calls, 2u) << "one draw call per atlas";
            EXPECT_EQ(device->DrawnPrimitives() - primitives, 2 * quads);
            EXPECT_TRUE(batch.Empty());
            EXPECT_EQ(batch.TextCount(), 0u);
        }
        return Picture();
    };
    const QImage alone = draw(false), batched = draw(true);
    const std::string png = SaveTestPicture(batched, "batched");
    EXPECT_TRUE(batched == alone) << "the batch draws what the texts draw one by one: " << png << " "
                                  << SaveTestPicture(alone, "alone");
    int lit = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 80; ++x)
            lit += (batched.pixel(x, y) & 0xFF) > 0x80;
    EXPECT_GT(lit, 20) << png;
    for (int x = 110; x < 160; ++x)
        for (int y = 44; y < 64; ++y)
            ASSERT_TRUE(PixelIs(batched, x, y, 0x202020)) << "clipped at its rectangle";

    // Measuring adds nothing, a batch of another device takes nothing, an empty batch draws nothing, and the
    // device's states come back after a draw.
    TQZGLGlyphBatch batch(device.get());
    TQZRect measured{0, 0, 0, 0};
    EXPECT_GT(bold->BatchText(batch, "Wg", measured, DT_CALCRECT, 0xFFFFFFFF), 0);
    EXPECT_GT(measured.Width(), 8);
    EXPECT_TRUE(batch.Empty());
    TQZGLGlyphBatch foreign(nullptr);
    TQZRect rect{0, 0, 40, 20};
    EXPECT_EQ(bold->BatchText(foreign, "Wg", rect, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(foreign.TextCount(), 0u);
    const uint64_t calls = device->DrawCalls();
    EXPECT_EQ(batch.Draw(), D3D_OK);
    EXPECT_EQ(device->DrawCalls(), calls);
    TQZGLTexturePtr texture;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), D3D_OK);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetFVF(D3DFVF_XYZ);
    ASSERT_GT(bold->BatchText(batch, "Wg", rect, 0, 0xFFFFFFFF), 0);
    ASSERT_EQ(batch.Draw(), D3D_OK);
    EXPECT_EQ(device->GetTexture(0), texture);
    EXPECT_EQ(device->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(device->GetRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CCW));
    EXPECT_EQ(device->GetFVF(), uint32_t(D3DFVF_XYZ));
    // A batch holds the atlases it draws from until it is drawn or cleared.
    ASSERT_GT(bold->BatchText(batch, "Wg", rect, 0, 0xFFFFFFFF), 0);
    bold->OnLostDevice();
    plain->OnLostDevice();
    EXPECT_EQ(device->LiveDefaultPoolObjects(), 2) << "the target and the atlas in the batch";
    batch.Clear();
    EXPECT_EQ(device->LiveDefaultPoolObjects(), 1);
}

TEST_F(GLDeviceTest, GlyphsLaidOutBeforeAFullAtlasStartsAgainKeepTheirOwnAtlas) {
    // At 256 pixels an atlas holds about fifteen glyphs: a text of 26 letters fills it while it is laid out.
    TQZGLFontPtr font;
    TQZGLFont::Description description;
    description.Height = 256;
    ASSERT_EQ(TQZGLFont::Create(device.get(), description, font), D3D_OK);
    TQZGLSurfacePtr big;
    ASSERT_EQ(device->CreateRenderTarget(256, 256, D3DFMT_X8R8G8B8, 0, 0, false, big), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(big), D3D_OK);
    target = big;
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    TQZGLGlyphBatch batch(device.get());
    TQZRect rect{8, 8, 8, 8};
    ASSERT_GT(font->BatchText(batch, letters, rect, DT_NOCLIP, 0xFFFFFFFF), 0);
    EXPECT_GE(batch.AtlasCount(), 2u) << "the atlas started again during the text";
    batch.Clear();
    // The first letter drawn with the whole text looks as the letter drawn alone (before, it took whatever
    // the new atlas held at its place).
    TQZRect first{8, 8, 8, 8};
    font->DrawText("A", first, DT_CALCRECT, 0);
    auto region = [&](const std::string& text) {
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        TQZRect at{8, 8, 8, 8};
        EXPECT_GT(font->DrawText(text, at, DT_NOCLIP, 0xFFFFFFFF), 0);
        return Picture().copy(0, 0, first.Right, 256);
    };
    const QImage whole = region(letters), alone = region("A");
    EXPECT_TRUE(whole == alone) << SaveTestPicture(whole, "whole") << " " << SaveTestPicture(alone, "alone");
}

TEST_F(GLDeviceTest, EffectsDrawTheirTechniqueAndReportCompilerMessages) {
    const char* text = R"(//@common
in vec4 vColor;
in vec2 vTex;
out vec4 fragColor;
uniform float level;
//@technique Grey
void main() { fragColor = vec4(level, level, level, 1.0); }
//@technique Red
void main() { fragColor = vec4(1.0, 0.0, 0.0, 1.0); }
)";
    TQZGLEffectPtr effect;
    std::string errors;
    ASSERT_EQ(TQZGLEffect::CreateFromText(device.get(), text, effect, errors), D3D_OK) << errors;
    EXPECT_EQ(effect->Techniques(), (std::vector<std::string>{"Grey", "Red"}));
    EXPECT_TRUE(effect->HasParameter("level"));
    effect->SetFloat("level", 0.5f);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    uint32_t passes = 0;
    effect->Begin(&passes);
    effect->BeginPass(0);
    // Clip space: the left half of the target.
    Quad(-1, -1, 0, 1, 0xFFFFFFFF);
    effect->EndPass();
    effect->End();
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 4, 4, 0x808080, 1));
    EXPECT_TRUE(PixelIs(image, 24, 4, 0x000000));

    effect->OnLostDevice();
    EXPECT_EQ(effect->BeginPass(0), D3DERR_INVALIDCALL);
    effect->OnResetDevice();
    EXPECT_EQ(effect->BeginPass(0), D3D_OK);
    effect->EndPass();

    TQZGLEffectPtr broken;
    EXPECT_EQ(TQZGLEffect::CreateFromText(device.get(), "//@technique Bad\nvoid main() { nonsense; }\n",
                                          broken, errors),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(broken, nullptr);
    EXPECT_NE(errors.find("Technique Bad"), std::string::npos) << errors;
    EXPECT_GT(errors.size(), std::string("Technique Bad:\n").size()) << "the compiler's own messages follow";
}

TEST_F(GLDeviceTest, IndexedDrawingRefusesIndicesOutsideItsVertices) {
    TQZScreenVertex v[] = {
        {0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {8, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {8, 8, 0, 1, 0xFFFFFFFF, 0, 0}};
    uint16_t good[] = {0, 1, 2}, bad[] = {0, 1, 3};
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, good, v, sizeof(TQZScreenVertex)),
              D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, bad, v, sizeof(TQZScreenVertex)),
              D3DERR_INVALIDCALL);
}

TEST_F(GLDeviceTest, TexelsKeepEveryByteThroughUploadReadBackAndPresent) {
    // Colour storage keeps the BGRA texels as given: the upload and the read-back give back every byte, alpha
    // included, and the present shows the back buffer upright in the window with the exact colours.
    const uint32_t rows[2][4] = {{0x80FF4020, 0x01102030, 0xFE7F8081, 0x00000000},
                                 {0xFF0A0B0C, 0x40C0D0E0, 0x7F123456, 0xFFFFFFFF}};
    TQZGLSurfacePtr source;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, source), D3D_OK);
    ASSERT_EQ(source->WriteRows(reinterpret_cast<const uint8_t*>(rows), 2, 16), D3D_OK);
    TQZLockedRect locked;
    ASSERT_EQ(source->LockRect(locked), D3D_OK);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t texel = 0;
            std::memcpy(&texel, locked.Bits + y * locked.Pitch + x * 4, 4);
            EXPECT_EQ(texel, rows[y][x]) << x << "," << y;
        }
    source->UnlockRect();

    auto window = std::make_unique<QWindow>();
    TQZGLSwapChainPtr chain;
    ASSERT_NO_FATAL_FAILURE(ShowWindowWithChain(*window, chain));
    // The two rows stretched over the top and bottom halves, each texel eight pixels wide. The grab reads the
    // screen where the window is: test programs running at the same time share the X server, and a window of
    // theirs may lie over this one, so the window is raised and the present repeated until nothing covers it.
    const auto shows = [&](const QImage& image) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                if (!PixelIs(image, x * 8 + 4, y * 12 + 6, rows[y][x] & 0xFFFFFF)) return false;
        return true;
    };
    QImage shown;
    for (int attempt = 0; attempt < 50; ++attempt) {
        window->raise();
        QCoreApplication::processEvents();
        ASSERT_EQ(device->StretchRect(source, nullptr, chain->BackBuffer(), nullptr, D3DTEXF_POINT), D3D_OK);
        ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr), D3D_OK);
        device->GL()->glFinish();
        shown = window->screen()->grabWindow(window->winId()).toImage();
        ASSERT_EQ(shown.size(), QSize(32, 24));
        if (shows(shown)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(PixelIs(shown, x * 8 + 4, y * 12 + 6, rows[y][x] & 0xFFFFFF)) << x << "," << y;
    window.reset();
}

TEST_F(GLDeviceTest, APresentOfOnePartShowsTheWholePictureInItsWindow) {
    // A window's back buffer keeps nothing from one swap to the next (a new one may come back black), so a
    // present of one pane's rectangle onto the same place shows all of the picture: the rest of the window
    // shows what was drawn there since, neither the earlier present nor black.
    auto window = std::make_unique<QWindow>();
    TQZGLSwapChainPtr chain;
    ASSERT_NO_FATAL_FAILURE(PresentBlueInShownWindow(*window, chain));
    device->Clear(D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    const TQZRect pane{0, 0, 8, 8};
    // Raised and presented again until no window of a test program running at the same time covers it.
    QImage shown;
    for (int attempt = 0; attempt < 50; ++attempt) {
        window->raise();
        QCoreApplication::processEvents();
        ASSERT_EQ(chain->Present(&pane, &pane, nullptr), D3D_OK);
        device->GL()->glFinish();
        shown = window->screen()->grabWindow(window->winId()).toImage();
        if (PixelIs(shown, 4, 4, 0xFF0000) && PixelIs(shown, 20, 16, 0xFF0000)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(PixelIs(shown, 4, 4, 0xFF0000));
    EXPECT_TRUE(PixelIs(shown, 20, 16, 0xFF0000)) << "outside the pane";
    ASSERT_EQ(device->SetRenderTarget(target), D3D_OK);
    window.reset();
}

TEST_F(GLDeviceTest, DrawingGoesOnAfterAPresentAndAfterItsWindowIsGone) {
    // A present leaves the context on its window; drawing into our targets must not care, nor about that
    // window going away.
    auto window = std::make_unique<QWindow>();
    TQZGLSwapChainPtr chain;
    ASSERT_NO_FATAL_FAILURE(PresentBlueInShownWindow(*window, chain));
    ASSERT_EQ(device->SetRenderTarget(target), D3D_OK);
    Quad(0, 0, 8, 8, 0xFFFF0000);
    EXPECT_TRUE(PixelIs(Picture(), 4, 4, 0xFF0000));
    EXPECT_TRUE(PixelIs(device->ReadSurface(chain->BackBuffer()), 4, 4, 0x0000FF));
    window.reset();
    Quad(8, 0, 16, 8, 0xFF00FF00);
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 4, 4, 0xFF0000));
    EXPECT_TRUE(PixelIs(image, 12, 4, 0x00FF00));
    EXPECT_TRUE(PixelIs(image, 20, 4, 0x000000));
}

} // namespace

} // namespace QZGLDevice_test
