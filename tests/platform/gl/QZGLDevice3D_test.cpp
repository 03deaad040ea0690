// The device's pipeline for untransformed vertices under Xvfb: depth, lighting, stage-0 operations, projected
// texture coordinates, indexed draws, sampling, the depth surface, and what it leaves behind for screen
// vertices. Pixels are compared with values computed from Direct3D's formulas; a failing picture is written
// beside the test's output.
#include <QImage>
#include <QOpenGLExtraFunctions>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLMath.h"
#include "tests/platform/gl/GLTestApp.h"

namespace QZGLDevice3D_test {
using namespace qzgl;

#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kSize = 64;

// D3DXMatrixIdentity returns a pointer to the local matrix. The dereference copies it into the
// return value before the local is gone.
D3DXMATRIX Identity() {
    D3DXMATRIX m;
    return *D3DXMatrixIdentity(&m);
}

// The normal is fixed at (0, 1, 0), which the lighting tests build on: N.L and N.H reduce to the y
// of the other vector. The specular colour comes last in the arguments but before u and v in the
// vertex.
TQZMapVertex MapVertex(float x, float y, float z, uint32_t diffuse, float u = 0, float v = 0,
                       uint32_t specular = 0) {
    return {x, y, z, 0, 1, 0, diffuse, specular, u, v};
}

// Two triangles of a rectangle in the x-z plane at height y (the ground when y = 0), normals up.
std::vector<TQZMapVertex> Ground(float x0, float z0, float x1, float z1, uint32_t color,
                                 uint32_t specular = 0) {
    TQZMapVertex a = MapVertex(x0, 0, z0, color, 0, 1, specular),
                 b = MapVertex(x1, 0, z0, color, 1, 1, specular),
                 c = MapVertex(x1, 0, z1, color, 1, 0, specular),
                 d = MapVertex(x0, 0, z1, color, 0, 0, specular);
    // Both triangles share the diagonal from a to c. The expected colours of the lit tests do not
    // depend on the winding, because the fixture turns culling off.
    return {a, b, c, a, c, d};
}

// Two triangles of a rectangle in the x-y plane at depth z, texture (0, 0) at the top left.
std::vector<TQZMapVertex> Wall(float x0, float y0, float x1, float y1, float z, uint32_t color) {
    // The top edge y1 gets v = 0, since y points up and v runs down the texture. The normals still
    // point along +y, not out of the wall, so a wall is no use for checking lighting values.
    TQZMapVertex a = MapVertex(x0, y1, z, color, 0, 0), b = MapVertex(x1, y1, z, color, 1, 0),
                 c = MapVertex(x1, y0, z, color, 1, 1), d = MapVertex(x0, y0, z, color, 0, 1);
    // The fourth corner d is element 5 of the result. The indexed draw test picks its four corners
    // as elements 0, 1, 2 and 5.
    return {a, b, c, a, c, d};
}

uint8_t Level(float value) {
    return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}
uint32_t Rgb(float r, float g, float b) {
    return uint32_t(Level(r)) << 16 | uint32_t(Level(g)) << 8 | Level(b);
}

// Gives each test a device of its own with a 64 x 64 target that is separate from the back buffer.
// Tests set states, draw through Draw or ScreenQuad and read the result with Picture. Depth,
// lighting and culling start switched off, so a test that needs one of them must switch it on.
class GLDevice3DTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp, and GoogleTest then leaves out the test body, so no test
        // runs with the null device.
        REQUIRE_GL_APP();
        TQZPresentParameters params;
        params.BackBufferWidth = kSize;
        params.BackBufferHeight = kSize;
        std::string error;
        ASSERT_EQ(TQZGLDevice::Create(nullptr, params, device, error), D3D_OK) << error;
        // The format has an alpha channel, which the stage operation test needs to read back the
        // stage's alpha result.
        ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, 0, 0, false, target), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(target), D3D_OK);
        // Direct3D starts with counterclockwise culling and lighting on. Both would drop or
        // recolour the plain quads that most checks here draw.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_ZENABLE, 0);
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    }
    QImage Picture() { return device->ReadSurface(target); }
    // The draw call wants primitives, not vertices: six vertices are 2 triangles as a list but 4
    // as a strip or fan. A type other than the list needs at least two vertices, or the unsigned
    // subtraction wraps. A failed ASSERT_EQ leaves this helper alone; the calling test goes on.
    void Draw(const std::vector<TQZMapVertex>& v, uint32_t type = D3DPT_TRIANGLELIST) {
        device->SetFVF(D3DFVF_MAPVERTEX);
        uint32_t count = type == D3DPT_TRIANGLELIST ? uint32_t(v.size() / 3) : uint32_t(v.size() - 2);
        ASSERT_EQ(device->DrawPrimitiveUP(type, count, v.data(), sizeof(TQZMapVertex)), D3D_OK);
    }
    // Takes pixel coordinates with pixel centres on whole numbers, so covering the full target
    // takes -0.5 to 63.5. These vertices are already transformed, so the world, view and
    // projection matrices have no part in where they land.
    void ScreenQuad(float l, float t, float r, float b, uint32_t color) {
        TQZScreenVertex v[] = {{l, t, 0, 1, color, 0, 0},
                               {r, t, 0, 1, color, 1, 0},
                               {r, b, 0, 1, color, 1, 1},
                               {l, b, 0, 1, color, 0, 1}};
        device->SetFVF(D3DFVF_SCREENVERTEX);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TQZScreenVertex)), D3D_OK);
    }
    // The map view's start camera: eye (0, 100, 0) looking at (0, 0, 50.01), a quarter circle of view.
    void MapCamera(D3DXMATRIX& view) {
        // Only the view matrix goes back to the caller; the projection is just set on the device.
        // The ground in the middle of the picture is sqrt(100² + 50.01²), about 111.8 units from
        // the eye, well between the planes at 1 and 3000.
        D3DXMATRIX projection;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 50.01f}, {0, 1, 0});
        D3DXMatrixPerspectiveFovLH(&projection, kPi / 4, 1.0f, 1.0f, 3000.0f);
        device->SetTransform(D3DTS_VIEW, view);
        device->SetTransform(D3DTS_PROJECTION, projection);
    }
    // Fills level 0 only, from width * height texels packed without row padding. A levels argument
    // of 0 asks for the whole mip chain, as in Direct3D. The checks are EXPECT because a function
    // that returns a value cannot use ASSERT; on a failed creation the caller gets null.
    TQZGLTexturePtr Texture(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels,
                            uint32_t levels = 1) {
        TQZGLTexturePtr texture;
        EXPECT_EQ(device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture),
                  D3D_OK);
        if (texture) {
            EXPECT_EQ(
                texture->WriteLevel(0, reinterpret_cast<const uint8_t*>(texels.data()), int32_t(width * 4)),
                D3D_OK);
        }
        return texture;
    }
    // Sun light 0 of the map view: directional, diffuse 0.8, specular 0.65, direction normalize(50, -30, 50).
    D3DLIGHT9 Sun() {
        // The direction is the way the light travels, so formulas that need the vector towards the
        // light negate it. The range has no effect on a directional light in Direct3D.
        D3DLIGHT9 light;
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {0.8f, 0.8f, 0.8f, 1};
        light.Specular = {0.65f, 0.65f, 0.65f, 1};
        D3DXVECTOR3 direction;
        D3DXVec3Normalize(&direction, {50, -30, 50});
        light.Direction = direction;
        light.Range = 1000;
        return light;
    }
    // Declared before the target, so that members are destroyed in the right order: the surface
    // goes first, while its device still exists.
    std::unique_ptr<TQZGLDevice> device;
    TQZGLSurfacePtr target;
};

TEST_F(GLDevice3DTest, DepthTestHidesTheFartherQuadInEitherOrder) {
    // Orthographic from the origin along +z: x and y from -1 to 1 fill the target, z is the depth itself.
    D3DXMATRIX projection;
    device->SetTransform(D3DTS_PROJECTION, *D3DXMatrixOrthoLH(&projection, 2, 2, 0, 1));
    // Red reaches from column 0 to 48 and green from 16 to 64, as clip x maps to (x + 1) * 32. The
    // probes at x = 4, 32 and 60 therefore hit red alone, the overlap and green alone. Red is the
    // nearer one at 0.3.
    const auto red = Wall(-1, -1, 0.5f, 1, 0.3f, 0xFFFF0000), green = Wall(-0.5f, -1, 1, 1, 0.6f, 0xFF00FF00);
    struct Row {
        bool zTest, redFirst;
        uint32_t overlap;
    } rows[] = {
        {true, true, 0xFF0000}, {true, false, 0xFF0000}, {false, true, 0x00FF00}, {false, false, 0xFF0000}};
    // With the test on, red wins in both orders. With it off, the quad drawn last wins, which
    // shows that the first two rows pass because of depth and not because of drawing order.
    for (const Row& row : rows) {
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        device->SetRenderState(D3DRS_ZENABLE, row.zTest);
        Draw(row.redFirst ? red : green);
        Draw(row.redFirst ? green : red);
        QImage image = Picture();
        EXPECT_TRUE(PixelIs(image, 32, 32, row.overlap))
            << "Z test " << row.zTest << ", red first " << row.redFirst;
        EXPECT_TRUE(PixelIs(image, 4, 32, 0xFF0000));
        EXPECT_TRUE(PixelIs(image, 60, 32, 0x00FF00));
    }
    // Clip space z runs from 0 to 1: a quad before the near plane or behind the far one is not drawn.
    for (float z : {-0.1f, 1.2f}) {
        // The last row above left the depth test off, so a missing quad here is the work of
        // clipping at the planes and not of a depth comparison.
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        Draw(Wall(-1, -1, 1, 1, z, 0xFFFFFFFF));
        EXPECT_TRUE(PixelIs(Picture(), 32, 32, 0x000000)) << "z " << z;
    }
    // The counterpart to the two clipped quads: just inside the far plane the same wall does
    // appear. No clear is needed, since the picture is still black from the quad that was not
    // drawn.
    Draw(Wall(-1, -1, 1, 1, 0.99f, 0xFFFFFFFF));
    EXPECT_TRUE(PixelIs(Picture(), 32, 32, 0xFFFFFF));
}

TEST_F(GLDevice3DTest, CullModeJudgesUntransformedTrianglesAsSeenOnTheScreen) {
    // With identity transforms clip-space y points up the picture: top left, top right, bottom right runs
    // clockwise on the screen.
    TQZMapVertex clockwise[] = {MapVertex(-1, 1, 0.5f, 0xFFFFFFFF), MapVertex(1, 1, 0.5f, 0xFFFFFFFF),
                                MapVertex(1, -1, 0.5f, 0xFFFFFFFF)};
    // Swapping the last two corners reverses the winding but covers the same pixels, so one probe
    // serves every row.
    TQZMapVertex counter[] = {clockwise[0], clockwise[2], clockwise[1]};
    struct Row {
        uint32_t cull;
        const TQZMapVertex* vertices;
        bool drawn;
    } rows[] = {{D3DCULL_CCW, clockwise, true},
                {D3DCULL_CCW, counter, false},
                {D3DCULL_CW, clockwise, false},
                {D3DCULL_CW, counter, true},
                {D3DCULL_NONE, counter, true}};
    device->SetFVF(D3DFVF_MAPVERTEX);
    for (const Row& row : rows) {
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        device->SetRenderState(D3DRS_CULLMODE, row.cull);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, row.vertices, sizeof(TQZMapVertex)), D3D_OK);
        // Pixel (48, 16) is clip position (0.5, 0.5), inside the upper right half that the
        // triangle covers. A cull mode taken the wrong way round would fail each of the first four
        // rows.
        EXPECT_TRUE(PixelIs(Picture(), 48, 16, row.drawn ? 0xFFFFFF : 0x000000)) << "cull " << row.cull;
    }
}

TEST_F(GLDevice3DTest, PixelCentresSitOnWholeNumbersAsInDirect3D) {
    // A quad whose right edge lands at screen x 10.25 and bottom edge at y 20.25 covers the pixels whose
    // centres (whole numbers) lie inside: columns 0..10 and rows 0..20. A viewport moves it along.
    const float right = 10.25f / 32 - 1, bottom = 1 - 20.25f / 32;
    Draw(Wall(-1, bottom, right, 1, 0.5f, 0xFFFFFFFF));
    QImage image = Picture();
    EXPECT_TRUE(PixelIs(image, 10, 20, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 0, 0, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 11, 20, 0x000000));
    EXPECT_TRUE(PixelIs(image, 10, 21, 0x000000));
    // Cleared before the viewport shrinks, because a Direct3D clear reaches no further than the
    // viewport.
    device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device->SetViewport({16, 8, 32, 32, 0, 1});
    // The viewport is 32 wide, so clip x = -1 + 2 * 5.25 / 32 lies 5.25 pixels from its left edge,
    // at screen x 21.25. Columns 16 to 21 and rows 8 to 18 are covered; the probes take the last
    // covered pixel, its neighbours outside and the column left of the viewport.
    Draw(Wall(-1, 1 - 2 * 10.25f / 32, -1 + 2 * 5.25f / 32, 1, 0.5f, 0xFFFFFFFF));
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 16 + 5, 8 + 10, 0xFFFFFF));
    EXPECT_TRUE(PixelIs(image, 16 + 6, 8 + 10, 0x000000));
    EXPECT_TRUE(PixelIs(image, 16 + 5, 8 + 11, 0x000000));
    EXPECT_TRUE(PixelIs(image, 15, 8, 0x000000));
}

TEST_F(GLDevice3DTest, FlatShadingTakesEachTrianglesFirstVertex) {
    // Red, green and blue corners tell which vertex supplied the flat colour. OpenGL by default
    // takes the last vertex of a triangle, which would give blue instead of red.
    TQZMapVertex triangle[] = {MapVertex(-1, 1, 0.5f, 0xFFFF0000), MapVertex(1, 1, 0.5f, 0xFF00FF00),
                               MapVertex(-1, -1, 0.5f, 0xFF0000FF)};
    device->SetFVF(D3DFVF_MAPVERTEX);
    // The three flat probes sit near the three corners, so the colour is shown to be the same
    // across the triangle. For Gouraud at (50, 2) the weights are 0.1875, 0.78125 and 0.03125,
    // which times 255 give 48, 199 and 8, or 0x30C708.
    struct Row {
        uint32_t shade;
        int x, y;
        uint32_t expected;
        int tolerance;
    } rows[] = {{D3DSHADE_FLAT, 2, 2, 0xFF0000, 0},
                {D3DSHADE_FLAT, 50, 2, 0xFF0000, 0},
                {D3DSHADE_FLAT, 2, 50, 0xFF0000, 0},
                // Gouraud: the corners' weights at the pixel centre, (1 - x/64 - y/64, x/64, y/64).
                {D3DSHADE_GOURAUD, 50, 2, 0x30C708, 2},
                {D3DSHADE_GOURAUD, 2, 50, 0x3008C7, 2}};
    for (const Row& row : rows) {
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        device->SetRenderState(D3DRS_SHADEMODE, row.shade);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(TQZMapVertex)), D3D_OK);
        EXPECT_TRUE(PixelIs(Picture(), row.x, row.y, row.expected, row.tolerance))
            << "shade " << row.shade << " at " << row.x << ", " << row.y;
    }
}

TEST_F(GLDevice3DTest, LitGroundMatchesDirect3DsLightingFormula) {
    D3DXMATRIX view;
    MapCamera(view);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    // 0x40 is 64 of 255, the ambient term of the expected values. The material's ambient is set to
    // white further down, so it passes through unscaled.
    device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    ASSERT_EQ(device->SetLight(0, Sun()), D3D_OK);
    // A second light with the sun's direction, so the same N.L applies to it, but with red alone
    // in its ambient and diffuse. It must leave green and blue as they were.
    D3DLIGHT9 red = Sun();
    red.Diffuse = {1, 0, 0, 1};
    red.Specular = {};
    red.Ambient = {1, 0, 0, 1};
    ASSERT_EQ(device->SetLight(1, red), D3D_OK);
    // N.L for the up normal and the sun: 30 / |(50, -30, 50)|.
    const float nl = 30.0f / std::sqrt(5900.0f), ambient = 64.0f / 255.0f;
    // One channel of the formula, with cd as the surface's diffuse colour. For cd = 1 it is 0.251
    // + 0.8 * 0.3906 = 0.563, or level 144; for 128/255 it is level 104, and for 0 the ambient 64
    // is left. The ambient part is not multiplied by cd, because the vertex colour replaces the
    // material's diffuse only.
    auto lit = [&](float cd, float extraAmbient = 0, float extraDiffuse = 0) {
        return ambient + extraAmbient + cd * (0.8f * nl + extraDiffuse);
    };
    // Rows with a vertex colour leave the material's diffuse empty, so their expected colour has
    // to come from the vertex. In the second light's row the red sum is above 1, and Rgb clamps it
    // to 255.
    struct Row {
        const char* name;
        uint32_t fvf, vertexColor;
        D3DCOLORVALUE materialDiffuse;
        float scale;
        bool normalize, secondLight, lighting;
        uint32_t expected;
    } rows[] = {
        {"white vertex",
         D3DFVF_MAPVERTEX,
         0xFFFFFFFF,
         {},
         1,
         false,
         false,
         true,
         Rgb(lit(1), lit(1), lit(1))},
        {"orange vertex",
         D3DFVF_MAPVERTEX,
         0xFFFF8000,
         {},
         1,
         false,
         false,
         true,
         Rgb(lit(1), lit(128 / 255.0f), lit(0))},
        {"mesh vertex takes the material",
         D3DFVF_MESHVERTEX,
         0,
         {1, 128 / 255.0f, 0, 1},
         1,
         false,
         false,
         true,
         Rgb(lit(1), lit(128 / 255.0f), lit(0))},
        {"scaled world, normals as they come",
         D3DFVF_MAPVERTEX,
         0xFFFFFFFF,
         {},
         2,
         false,
         false,
         true,
         Rgb(ambient + 0.4f * nl, ambient + 0.4f * nl, ambient + 0.4f * nl)},
        {"scaled world, normals normalised",
         D3DFVF_MAPVERTEX,
         0xFFFFFFFF,
         {},
         2,
         true,
         false,
         true,
         Rgb(lit(1), lit(1), lit(1))},
        {"second light adds its colour",
         D3DFVF_MAPVERTEX,
         0xFFFFFFFF,
         {},
         1,
         false,
         true,
         true,
         Rgb(lit(1, 1, nl), lit(1), lit(1))},
        {"lighting off keeps the vertex colour",
         D3DFVF_MAPVERTEX,
         0xFF336699,
         {},
         1,
         false,
         false,
         false,
         0x336699},
    };
    for (const Row& row : rows) {
        D3DMATERIAL9 material;
        material.Diffuse = row.materialDiffuse;
        material.Ambient = {1, 1, 1, 1};
        device->SetMaterial(material);
        D3DXMATRIX world;
        // Normals go through the inverse transpose, so a world scaled by 2 halves them. Left as
        // they come, the diffuse part falls from 0.8 N.L to 0.4 N.L, level 104 instead of 144;
        // normalising brings 144 back. The ground at y = 0 stays in its plane under the scale.
        device->SetTransform(D3DTS_WORLD, *D3DXMatrixScaling(&world, row.scale, row.scale, row.scale));
        device->SetRenderState(D3DRS_NORMALIZENORMALS, row.normalize);
        device->SetRenderState(D3DRS_LIGHTING, row.lighting);
        // Both lights are set in each row, so a row does not depend on what the one before it
        // enabled.
        device->LightEnable(0, true);
        device->LightEnable(1, row.secondLight);
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        auto ground = Ground(-500, -500, 500, 500, row.vertexColor);
        // The mesh layout has no colour fields, which is what makes the lighting fall back on the
        // material's diffuse. The corners are copied from the same ground, so position and normal
        // are equal in both layouts.
        if (row.fvf == D3DFVF_MESHVERTEX) {
            std::vector<TQZMeshVertex> mesh;
            for (const TQZMapVertex& v : ground)
                mesh.push_back({v.x, v.y, v.z, v.nx, v.ny, v.nz, v.u, v.v});
            device->SetFVF(D3DFVF_MESHVERTEX);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, mesh.data(), sizeof(TQZMeshVertex)),
                      D3D_OK);
        } else {
            Draw(ground);
        }
        // A tolerance of 2 levels leaves room for rounding in the shader's arithmetic, far less
        // than the differences between the rows' lighting cases.
        EXPECT_TRUE(PixelIs(Picture(), kSize / 2, kSize / 2, row.expected, 2)) << row.name;
    }
}

TEST_F(GLDevice3DTest, SpecularAddsAHighlight) {
    D3DXMATRIX view;
    MapCamera(view);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetLight(0, Sun());
    device->LightEnable(0, true);
    D3DMATERIAL9 material;
    material.Ambient = {1, 1, 1, 1};
    material.Specular = {1, 1, 1, 1};
    material.Power = 4;
    device->SetMaterial(material);
    // The same diffuse result as for a white vertex in the lighting test, about 0.563, on top of
    // which the highlight is added.
    const float diffuse = 64.0f / 255.0f + 0.8f * 30.0f / std::sqrt(5900.0f);
    // Without the local viewer the eye lies along the view direction, so the half vector, and with it the
    // highlight, is the same everywhere: 0.65 (N.H)^4, N.H the y of normalize(-view z + towards the light).
    D3DXVECTOR3 viewZ, towardsLight, half;
    // The view direction is the camera's target minus its eye, (0, 0, 50.01) - (0, 100, 0). It has
    // to follow MapCamera if that camera changes.
    D3DXVec3Normalize(&viewZ, {0, -100, 50.01f});
    D3DXVec3Normalize(&towardsLight, {-50, 30, -50});
    // The ground's normal is straight up, so N.H is just half.y, about 0.709. To the fourth power
    // that is 0.253, and times 0.65 gives 0.165: the ground rises from level 144 to about 186.
    D3DXVec3Normalize(&half, -viewZ + towardsLight);
    const float highlight = 0.65f * std::pow(half.y, 4.0f);
    // The third row takes the specular colour from the vertex, pure green, so the highlight may
    // show in green and nowhere else. A source state that was ignored would brighten the other two
    // channels too.
    struct Row {
        const char* name;
        bool enable;
        uint32_t source, vertexSpecular;
        uint32_t expected;
    } rows[] = {
        {"off", false, D3DMCS_MATERIAL, 0, Rgb(diffuse, diffuse, diffuse)},
        {"material", true, D3DMCS_MATERIAL, 0,
         Rgb(diffuse + highlight, diffuse + highlight, diffuse + highlight)},
        {"vertex specular colour", true, D3DMCS_COLOR2, 0xFF00FF00,
         Rgb(diffuse, diffuse + highlight, diffuse)},
    };
    // Direct3D starts with the local viewer on, so it has to be switched off for the constant half
    // vector that the expected values assume.
    device->SetRenderState(D3DRS_LOCALVIEWER, 0);
    for (const Row& row : rows) {
        device->SetRenderState(D3DRS_SPECULARENABLE, row.enable);
        device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, row.source);
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        Draw(Ground(-500, -500, 500, 500, 0xFFFFFFFF, row.vertexSpecular));
        EXPECT_TRUE(PixelIs(Picture(), kSize / 2, kSize / 2, row.expected, 2)) << row.name;
    }
    // With the local viewer the half vector follows the eye to each vertex: on a finely cut ground the
    // highlight varies across the picture, where without it the ground is even.
    device->SetRenderState(D3DRS_LOCALVIEWER, 1);
    device->SetRenderState(D3DRS_SPECULARENABLE, 1);
    device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    std::vector<TQZMapVertex> grid;
    // Lighting is worked out per vertex, so two large triangles would only blend corner values.
    // The 1600 cells of 5 units span x from -100 to 100 and z from -50 to 150, while the camera
    // sees z from about 7 to 115, so no background gets into the spread.
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            auto cell = Ground(-100 + i * 5.0f, -50 + j * 5.0f, -95 + i * 5.0f, -45 + j * 5.0f, 0xFFFFFFFF);
            grid.insert(grid.end(), cell.begin(), cell.end());
        }
    Draw(grid);
    // The difference between the brightest and darkest green in the whole picture. It is 0 for an
    // even colour, and one uncovered black pixel would raise it to the full brightness.
    auto spread = [](const QImage& image) {
        int low = 255, high = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                low = std::min(low, qGreen(image.pixel(x, y)));
                high = std::max(high, qGreen(image.pixel(x, y)));
            }
        return high - low;
    };
    QImage local = Picture();
    // The streamed part is evaluated only when the check fails, so a passing run writes no
    // picture.
    EXPECT_GT(spread(local), 10) << SaveTestPicture(local, "local-viewer");
    device->SetRenderState(D3DRS_LOCALVIEWER, 0);
    // Drawn over the first grid without a clear. The depth test is off in this fixture, so the
    // second grid replaces the pixels of the first.
    Draw(grid);
    QImage distant = Picture();
    EXPECT_LE(spread(distant), 2) << SaveTestPicture(distant, "distant-viewer");
}

TEST_F(GLDevice3DTest, StageOperationsOnAKnownTexture) {
    // Every texel 0x80FF8040; the target keeps alpha, blending is off, so the stage's alpha is read back.
    TQZGLTexturePtr texture = Texture(2, 2, std::vector<uint32_t>(4, 0x80FF8040u));
    // At stage 0 the current colour is the diffuse one. Modulate works per channel: 0xFF8040 times
    // 0x808080 gives 0x804020, and alpha 0x80 times 0xC0 gives 0x60. Add saturates, 0x80 + 0x80
    // becoming 0xFF, and subtract leaves 0x40 - 0x40 = 0. The two rows without a texture rule out
    // a fixed substitute: white would turn the add white, and black would turn the modulate black.
    struct Row {
        const char* name;
        bool textured;
        uint32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2, vertex;
        uint32_t rgb, alpha;
    } rows[] = {
        {"modulate", true, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
         D3DTA_CURRENT, 0xC0808080, 0x804020, 0x60},
        {"add, alpha from the diffuse", true, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_DIFFUSE, D3DTA_CURRENT, 0xC0808080, 0xFFFFC0, 0xC0},
        {"add of opaque black shows the texture", true, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, 0xFF000000, 0xFF8040, 0xFF},
        {"texture alone", true, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, D3DTA_CURRENT, 0xFF102030, 0xFF8040, 0x80},
        {"diffuse as second argument", true, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE,
         D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF102030, 0x102030, 0x80},
        {"subtract", true, D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         D3DTA_CURRENT, 0xFF404040, 0xBF4000, 0x80},
        {"complemented diffuse", true, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE | D3DTA_COMPLEMENT,
         D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTA_CURRENT, 0x40000000, 0xFF8040, 0xBF},
        {"modulate without a texture is the diffuse", false, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT,
         D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, 0xC0306090, 0x306090, 0xC0},
        {"add without a texture is the diffuse", false, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT,
         D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, 0xC0306090, 0x306090, 0xC0},
    };
    // Runs the table for transformed and untransformed vertices alike, so that both drawing paths
    // have to agree on the same expected values.
    for (bool screen : {true, false}) {
        for (const Row& row : rows) {
            device->SetTexture(0, row.textured ? texture : nullptr);
            // Each row sets the full group of operations and arguments, so nothing is carried over
            // from the row before.
            device->SetTextureStageState(0, D3DTSS_COLOROP, row.colorOp);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, row.colorArg1);
            device->SetTextureStageState(0, D3DTSS_COLORARG2, row.colorArg2);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, row.alphaOp);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, row.alphaArg1);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG2, row.alphaArg2);
            device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
            // Either quad covers the whole target. One probe is enough, because the texels are all
            // equal and the vertex colour is the same at the four corners.
            if (screen)
                ScreenQuad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, row.vertex);
            else
                Draw(Wall(-1, -1, 1, 1, 0.5f, row.vertex)); // identity transforms: clip space itself
            QImage image = Picture();
            const char* path = screen ? "screen vertices" : "map vertices";
            EXPECT_TRUE(PixelIs(image, 20, 40, row.rgb, 1)) << row.name << ", " << path;
            // PixelIs ignores alpha, so it is compared separately here.
            EXPECT_NEAR(int(qAlpha(image.pixel(20, 40))), int(row.alpha), 1) << row.name << ", " << path;
        }
    }
}

TEST_F(GLDevice3DTest, ProjectedCheckerLandsWhereTheProjectorsFrustumMeetsTheGround) {
    // The main view looks straight down on the ground (x to the right, z up the picture), 60 units across
    // around (0, 0, 10).
    D3DXMATRIX view, projection;
    // The up vector is +z because the camera looks along -y: the usual (0, 1, 0) would be parallel
    // to the view and give no sideways axis.
    D3DXMatrixLookAtLH(&view, {0, 50, 10}, {0, 0, 10}, {0, 0, 1});
    D3DXMatrixOrthoLH(&projection, 60, 60, 1, 100);
    device->SetTransform(D3DTS_VIEW, view);
    device->SetTransform(D3DTS_PROJECTION, projection);
    // The projector stands behind and above the origin, looking at it slanting down.
    D3DXMATRIX projectorView, projectorProjection;
    D3DXMatrixLookAtLH(&projectorView, {0, 20, -25}, {0, 0, 0}, {0, 1, 0});
    D3DXMatrixPerspectiveFovLH(&projectorProjection, kPi / 4, 1, 1, 200);
    // Texture transform: camera space back to the world, into the projector's clip space, and to texture
    // space (u = 0.5 x + 0.5 w, v = -0.5 y + 0.5 w, third coordinate w), divided by the third coordinate.
    D3DXMATRIX inverseView;
    // Camera-space positions are what the texture stage receives below, so the main view has to be
    // undone before the projector's view can apply.
    ASSERT_NE(D3DXMatrixInverse(&inverseView, nullptr, view), nullptr);
    // Vectors are rows here, so the last row holds the factors of w and matrices apply from left
    // to right. A point on the projector's axis has x = y = 0 and gets (0.5 w, 0.5 w, w), which
    // the division turns into the texture's middle (0.5, 0.5).
    const D3DXMATRIX toTexture(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 1, 0);
    device->SetTransform(D3DTS_TEXTURE0, inverseView * projectorView * projectorProjection * toTexture);
    // The coordinates are generated from the position, so the u and v that Ground puts in its
    // vertices play no part.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // A 4 x 4 checker whose every cell has a colour of its own.
    std::vector<uint32_t> cells(16);
    // Red counts the columns and green the rows in steps of 0x55, and blue tells odd from even.
    // Cell 6 is column 2, row 1 and even: 0xFFAA5520. A swapped axis or flipped v therefore shows
    // as a wrong colour.
    for (uint32_t i = 0; i < 16; ++i)
        cells[i] = 0xFF000000u | (i % 4) * 0x550000u | (i / 4) * 0x5500u | (i % 2 ? 0xFF : 0x20);
    TQZGLTexturePtr checker = Texture(4, 4, cells);
    device->SetTexture(0, checker);
    Draw(Ground(-50, -50, 50, 50, 0xFFFFFFFF));
    QImage image = Picture();
    // Each probe's ground point is put through the projector independently: inside its frustum and away from
    // cell borders, the pixel shows the cell it lands in.
    const TQZViewport cellsViewport{0, 0, 4, 4, 0, 1};
    std::set<int> cellsSeen;
    int probes = 0;
    for (int py = 1; py < kSize; py += 3)
        for (int px = 1; px < kSize; px += 3) {
            // Turns a pixel into its ground point: 64 pixels span 60 units, so pixel (32, 32) is
            // (0, 0, 10). Rows count down while z runs up the picture, hence the changed sign.
            // Whole pixel numbers are the centres, so no half is added.
            const D3DXVECTOR3 ground{(px / 32.0f - 1) * 30, 0, 10 + (1 - py / 32.0f) * 30};
            D3DXVECTOR3 at;
            D3DXVec3Project(&at, ground, &cellsViewport, &projectorProjection, &projectorView, nullptr);
            auto away = [](float c) {
                // Keeps 0.15 of a cell clear of each border and of the texture's edge, where
                // rounding could pick the neighbour: 1.5 is taken, 1.1 and 3.9 are not.
                return c > 0.15f && c < 3.85f && std::fabs(c - std::round(c)) > 0.15f;
            };
            // The z test drops points outside the projector's near and far planes. It also drops
            // points behind the projector, whose divided z comes out above 1.
            if (at.z <= 0 || at.z >= 1 || !away(at.x) || !away(at.y)) continue;
            // The same numbering as in the cells table: at (2.5, 1.4) it is 1 * 4 + 2 = 6.
            const int cell = int(at.y) * 4 + int(at.x);
            cellsSeen.insert(cell);
            ++probes;
            EXPECT_TRUE(PixelIs(image, px, py, cells[size_t(cell)] & 0xFFFFFF, 2)) << "cell " << cell;
        }
    // Without these two checks the test would also pass if the probe filter let nothing through or
    // if the probes hit just a few cells.
    EXPECT_GT(probes, 30);
    EXPECT_GE(cellsSeen.size(), 12u);
}

TEST_F(GLDevice3DTest, ScreenVerticesAfterA3DDrawReadBackAsBefore) {
    TQZGLTexturePtr texture = Texture(2, 2, {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x40FFFFFF});
    const TQZViewport viewport{4, 6, 50, 40, 0, 1};
    // Sets the viewport, texture and blending itself but leaves the sampler, stage, depth and
    // lighting states as it finds them. A leak from those can therefore show in the second
    // picture.
    auto screenScene = [&] {
        // Opens the viewport to the whole target first, so that the clear also reaches the border
        // outside the smaller viewport.
        device->SetViewport({0, 0, kSize, kSize, 0, 1});
        device->Clear(D3DCLEAR_TARGET, 0xFF404040, 1, 0);
        device->SetViewport(viewport);
        device->SetTexture(0, texture);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        ScreenQuad(2.5f, 2.5f, 40.5f, 40.5f, 0xC0FFFF80);
        device->SetTexture(0, nullptr);
        // Reaches past the viewport, which ends at column 54 and row 46, so the pictures also
        // record how screen vertices are cut off there.
        ScreenQuad(30, 20, 60, 60, 0x80FF00FF);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        return Picture();
    };
    const QImage before = screenScene();
    // A 3D draw that switches on what it can, its render states put back afterwards as the renderer does.
    const TQZGLStates saved = device->SaveStates();
    D3DXMATRIX view;
    MapCamera(view);
    // Differs from the scene's viewport in size and depth range, so a range left behind would not
    // go unnoticed by the calls that follow.
    device->SetViewport({8, 8, 40, 30, 0.2f, 0.8f});
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetRenderState(D3DRS_SPECULARENABLE, 1);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->SetLight(0, Sun());
    device->LightEnable(0, true);
    // Levels of 0 ask for the full mip chain, which the mip and anisotropic filters set next can
    // use.
    device->SetTexture(0, Texture(16, 16, std::vector<uint32_t>(256, 0xFF808080), 0));
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    auto ground = Ground(-50, -50, 50, 50, 0xFFFFFFFF, 0xFF00FF00);
    uint32_t indices[] = {0, 1, 2, 3, 4, 5};
    device->SetFVF(D3DFVF_MAPVERTEX);
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 6, 2, indices, D3DFMT_INDEX32,
                                             ground.data(), sizeof(TQZMapVertex)),
              D3D_OK);
    device->RestoreStates(saved);
    const QImage after = screenScene();
    // Compares the images exactly, with no tolerance: the same calls on the same device should
    // give the same pixels.
    EXPECT_TRUE(before == after) << SaveTestPicture(before, "before") << " "
                                 << SaveTestPicture(after, "after");
}

TEST_F(GLDevice3DTest, IndexedDrawsTakeSixteenAndThirtyTwoBitIndices) {
    // The quad's four vertices sit past index 65535, so only 32-bit indices reach them.
    std::vector<TQZMapVertex> vertices(70004, MapVertex(0, 0, 0, 0xFFFFFFFF));
    const auto wall = Wall(-1, -1, 1, 1, 0.5f, 0xFF00FF00);
    vertices[70000] = wall[0], vertices[70001] = wall[1], vertices[70002] = wall[2],
    vertices[70003] = wall[5];
    device->SetFVF(D3DFVF_MAPVERTEX);
    uint32_t wide[] = {70000, 70001, 70002, 70000, 70002, 70003};
    // The range given is 70000 with 4 vertices, so the indices may run from 70000 to 70003. The
    // vertex pointer is still that of vertex 0.
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 70000, 4, 2, wide, D3DFMT_INDEX32,
                                             vertices.data(), sizeof(TQZMapVertex)),
              D3D_OK);
    EXPECT_TRUE(PixelIs(Picture(), 32, 32, 0x00FF00));
    device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    uint16_t narrow[] = {0, 1, 2, 0, 2, 3};
    // The same quad through small indices: the vertex pointer is moved forward by 70000 instead.
    // The clear before it keeps the first draw from passing for the second.
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, narrow, D3DFMT_INDEX16,
                                             vertices.data() + 70000, sizeof(TQZMapVertex)),
              D3D_OK);
    EXPECT_TRUE(PixelIs(Picture(), 32, 32, 0x00FF00));
    // Each row spoils one argument of the valid 32-bit draw. With 3 vertices from 70000 the last
    // allowed index is 70002, but 70003 is used; from 70001 the index 70000 lies below the range.
    // 0xFFFFFFF0 + 0x20 does not fit in 32 bits and would wrap to 0x10. A screen vertex stride is
    // 28 bytes where the map layout takes 40.
    struct Row {
        const char* name;
        uint32_t minIndex, vertexCount;
        const void* indices;
        uint32_t format, stride;
    } refused[] = {
        {"index past the vertices", 70000, 3, wide, D3DFMT_INDEX32, sizeof(TQZMapVertex)},
        {"index below the first vertex", 70001, 3, wide, D3DFMT_INDEX32, sizeof(TQZMapVertex)},
        {"unknown index format", 70000, 4, wide, D3DFMT_UNKNOWN, sizeof(TQZMapVertex)},
        {"no indices", 70000, 4, nullptr, D3DFMT_INDEX32, sizeof(TQZMapVertex)},
        {"no vertices counted", 70000, 0, wide, D3DFMT_INDEX32, sizeof(TQZMapVertex)},
        {"vertex range past 32 bits", 0xFFFFFFF0u, 0x20, wide, D3DFMT_INDEX32, sizeof(TQZMapVertex)},
        {"stride shorter than the layout", 70000, 4, wide, D3DFMT_INDEX32, sizeof(TQZScreenVertex)},
    };
    // Held across the refused calls to show that they are turned down before the device counts
    // anything as drawn.
    const uint64_t drawn = device->DrawnPrimitives();
    for (const Row& row : refused)
        EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, row.minIndex, row.vertexCount, 2,
                                                 row.indices, row.format, vertices.data(), row.stride),
                  D3DERR_INVALIDCALL)
            << row.name;
    EXPECT_EQ(device->DrawnPrimitives(), drawn);
}

TEST_F(GLDevice3DTest, AnisotropyIsCappedByTheCardAndMipsBlendLinearly) {
    const uint32_t card = device->Caps().MaxAnisotropy;
    // The expected value is the smaller of the request and the card's limit. A request of 0 still
    // means 1, and a linear filter ignores the requested maximum.
    struct Row {
        uint32_t minFilter, maxAnisotropy, expected;
    } rows[] = {{D3DTEXF_ANISOTROPIC, 64, std::min<uint32_t>(64, card)},
                {D3DTEXF_ANISOTROPIC, 2, std::min<uint32_t>(2, card)},
                {D3DTEXF_ANISOTROPIC, 0, 1},
                {D3DTEXF_LINEAR, 16, 1}};
    // A 16 x 16 texture: level 0 red, level 1 blue.
    TQZGLTexturePtr texture;
    ASSERT_EQ(device->CreateTexture(16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), D3D_OK);
    std::vector<uint32_t> red(256, 0xFFFF0000u), blue(64, 0xFF0000FFu);
    // The pitches are bytes per row: 16 texels of 4 bytes for level 0 and 8 for level 1. The two
    // plain colours let a pixel's red and blue show how much each level contributed.
    texture->WriteLevel(0, reinterpret_cast<uint8_t*>(red.data()), 64);
    texture->WriteLevel(1, reinterpret_cast<uint8_t*>(blue.data()), 32);
    device->SetTexture(0, texture);
    for (const Row& row : rows) {
        device->SetSamplerState(0, D3DSAMP_MINFILTER, row.minFilter);
        device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, row.maxAnisotropy);
        EXPECT_EQ(device->EffectiveAnisotropy(), row.expected) << row.minFilter << " " << row.maxAnisotropy;
        Draw(Wall(-1, -1, 1, 1, 0.5f, 0xFFFFFFFF));
        // The query needs OpenGL's anisotropy extension, so the texture is asked only where the
        // card offers more than 1. It comes after a draw, so the value read is the one in place
        // once that row's states were used.
        if (card > 1) {
            GLfloat used = 0;
            device->GL()->glBindTexture(GL_TEXTURE_2D, texture->GLName());
            device->GL()->glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &used);
            EXPECT_EQ(uint32_t(used), row.expected);
        }
    }
    // 16 texels over 8 pixels is level 1 exactly; over 11 pixels it lies between the levels.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    struct Mip {
        uint32_t filter;
        float size;
        uint32_t expected;
        bool blended;
    } mips[] = {{D3DTEXF_NONE, 8, 0xFF0000, false},
                {D3DTEXF_LINEAR, 8, 0x0000FF, false},
                {D3DTEXF_LINEAR, 11, 0, true}};
    for (const Mip& mip : mips) {
        device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip.filter);
        // Edges on half pixels cover whole pixels: size 8 runs from 9.5 to 17.5 and fills columns
        // 10 to 17. The middle pixel read below is then 14, or 15 for size 11.
        ScreenQuad(9.5f, 9.5f, 9.5f + mip.size, 9.5f + mip.size, 0xFFFFFFFF);
        QImage image = Picture();
        const uint32_t centre = image.pixel(10 + int(mip.size) / 2, 10 + int(mip.size) / 2);
        if (mip.blended) {
            EXPECT_GT(qRed(centre), 40) << SaveTestPicture(image, "mip");
            EXPECT_GT(qBlue(centre), 40) << SaveTestPicture(image, "mip");
        } else {
            EXPECT_TRUE(PixelIs(image, 10 + int(mip.size) / 2, 10 + int(mip.size) / 2, mip.expected, 2));
        }
    }
}

TEST_F(GLDevice3DTest, TheDepthSurfaceCoversASwapChainLargerThanTheBackBuffer) {
    TQZPresentParameters params;
    params.BackBufferWidth = 96;
    params.BackBufferHeight = 80;
    TQZGLSwapChainPtr chain;
    ASSERT_EQ(device->CreateAdditionalSwapChain(params, chain), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(chain->BackBuffer()), D3D_OK);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    ASSERT_NE(device->GetDepthStencilSurface(), nullptr);
    // The device was made with a 64 x 64 back buffer, so these sizes can hold only if the depth
    // surface grew for the chain's target.
    EXPECT_GE(device->GetDepthStencilSurface()->Width(), 96u);
    EXPECT_GE(device->GetDepthStencilSurface()->Height(), 80u);
    D3DXMATRIX projection;
    device->SetTransform(D3DTS_PROJECTION, *D3DXMatrixOrthoLH(&projection, 2, 2, 0, 1));
    // The nearer red is drawn first. The farther green would cover it wherever depth values were
    // missing, so red at (90, 75) shows that the test works in the added area.
    Draw(Wall(-1, -1, 1, 1, 0.3f, 0xFFFF0000));
    Draw(Wall(-1, -1, 1, 1, 0.6f, 0xFF00FF00));
    QImage image = device->ReadSurface(chain->BackBuffer());
    EXPECT_TRUE(PixelIs(image, 90, 75, 0xFF0000)); // beyond the back buffer's 64 x 64
    EXPECT_TRUE(PixelIs(image, 10, 10, 0xFF0000));
    // Back on the smaller target the grown surface serves as it is; a larger target drawn without depth
    // leaves it alone.
    ASSERT_EQ(device->SetRenderTarget(target), D3D_OK);
    device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    // Exactly 96, not merely large enough: going back to the small target must not shrink the
    // surface or make a new one of 64.
    EXPECT_EQ(device->GetDepthStencilSurface()->Width(), 96u);
    TQZGLSurfacePtr large, depth = device->GetDepthStencilSurface();
    ASSERT_EQ(device->CreateRenderTarget(128, 128, D3DFMT_X8R8G8B8, 0, 0, false, large), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(large), D3D_OK);
    // Detached before the clear, so the 128 x 128 target gives no reason to grow it. The same
    // surface is then attached again and must still be 96 wide.
    device->SetDepthStencilSurface(nullptr);
    device->Clear(D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device->SetDepthStencilSurface(depth);
    EXPECT_EQ(depth->Width(), 96u);
    // Moves the device to the fixture's target, so that neither the chain's back buffer nor the
    // large surface is the one being drawn to when they are released.
    device->SetRenderTarget(target);
    chain.reset();
}

TEST_F(GLDevice3DTest, StatesAreCheckedAndProgramsMadeOncePerFeatureKey) {
    // The size is the sum of the layout's fields: a map vertex has 3 position, 3 normal, 2 colour
    // and 2 texture values of 4 bytes, 40 in all, and a screen vertex has 4, 1 and 2, or 28. A
    // size of 0 stands for a format the device refuses.
    struct Layout {
        uint32_t fvf, size;
    } layouts[] = {{D3DFVF_MAPVERTEX, 40},
                   {D3DFVF_MESHVERTEX, 32},
                   {D3DFVF_SCREENVERTEX, 28},
                   {D3DFVF_XYZ, 12},
                   {D3DFVF_XYZ | D3DFVF_DIFFUSE, 16},
                   {0x202, 0},
                   {0x044, 0},
                   {0x1D4, 0},
                   {0x10112, 0}};
    // The last row has to be a refused format, because the draw after the loop relies on the state
    // it leaves.
    for (const Layout& layout : layouts) {
        EXPECT_EQ(FVFVertexSize(layout.fvf), layout.size) << std::hex << layout.fvf;
        EXPECT_EQ(device->SetFVF(layout.fvf), layout.size ? D3D_OK : D3DERR_INVALIDCALL)
            << std::hex << layout.fvf;
    }
    // A refused format refuses the draws that follow.
    const auto wall = Wall(-1, -1, 1, 1, 0.5f, 0xFFFFFFFF);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, wall.data(), sizeof(TQZMapVertex)),
              D3DERR_INVALIDCALL);

    D3DMATRIX got;
    EXPECT_EQ(device->SetTransform(5, Identity()), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetTransform(D3DTS_TEXTURE0, got), D3D_OK);
    EXPECT_TRUE(D3DXMatrixIsIdentity(got));
    D3DLIGHT9 point = Sun(), dark = Sun(), light;
    // Three lights that must be refused: a point light, a light with no direction to normalise,
    // and an index one past the last, since valid ones run from 0 to kMaxActiveLights - 1. After
    // the refusals light 0 has still not been set.
    point.Type = D3DLIGHT_POINT;
    dark.Direction = {};
    EXPECT_EQ(device->SetLight(0, point), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetLight(0, dark), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetLight(kMaxActiveLights, Sun()), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->LightEnable(kMaxActiveLights, true), D3DERR_INVALIDCALL);
    // A light enabled before it was set is Direct3D's default: white, along +z.
    ASSERT_EQ(device->GetLight(3, light), D3D_OK);
    EXPECT_EQ(light.Diffuse, (D3DCOLORVALUE{1, 1, 1, 0}));
    EXPECT_EQ(light.Direction, (D3DVECTOR{0, 0, 1}));
    // The refused transform flag comes before the accepted one, and the check after the loop reads
    // back the accepted value. The two accepted rows do change the stage, so they are undone
    // before programs are counted.
    struct Stage {
        uint32_t stage, type, value;
        HRESULT result;
    } stages[] = {{1, D3DTSS_COLOROP, D3DTOP_MODULATE, D3DERR_INVALIDCALL},
                  {0, D3DTSS_COLOROP, 0, D3DERR_INVALIDCALL},
                  {0, D3DTSS_ALPHAOP, 24, D3DERR_INVALIDCALL},
                  {0, D3DTSS_COLORARG1, 5, D3DERR_INVALIDCALL},
                  {0, D3DTSS_COLORARG1, 0x42, D3DERR_INVALIDCALL},
                  {0, D3DTSS_TEXCOORDINDEX, 1, D3DERR_INVALIDCALL},
                  {0, D3DTSS_TEXTURETRANSFORMFLAGS, 5, D3DERR_INVALIDCALL},
                  {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, D3D_OK},
                  {0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, D3D_OK}};
    for (const Stage& s : stages)
        EXPECT_EQ(device->SetTextureStageState(s.stage, s.type, s.value), s.result)
            << s.type << " " << s.value;
    EXPECT_EQ(device->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS),
              D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    // Scenes do not nest: a second begin is refused while one is open, and an end needs an open
    // scene.
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);

    // Screen vertices with the stage modulating need no generated program; the same 3D states share one.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Sets a valid vertex format as well, which ends the refusal left over from the format table.
    ScreenQuad(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(device->CachedProgramCount(), 0u);
    // Two equal draws must add one program between them: the second finds the first one's program
    // in the cache.
    Draw(wall);
    Draw(wall);
    EXPECT_EQ(device->CachedProgramCount(), 1u);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->LightEnable(0, true);
    // Lighting changes the feature key and adds the second program. Light 0 was enabled without
    // having been set, so it shines with the default values.
    Draw(wall);
    EXPECT_EQ(device->CachedProgramCount(), 2u);
    // Light 0 stays enabled here. With lighting off the key must match that of the first two
    // draws, so no third program appears.
    device->SetRenderState(D3DRS_LIGHTING, 0);
    Draw(wall);
    EXPECT_EQ(device->CachedProgramCount(), 2u) << "lights do not count while lighting is off";
    // A reset starts every state again, as Direct3D's does.
    target.reset();
    ASSERT_EQ(device->Reset(device->Parameters()), D3D_OK);
    // Starts as true, so that a call which left the variable untouched would fail the check.
    bool enabled = true;
    device->GetLightEnable(0, enabled);
    EXPECT_FALSE(enabled);
    // Lighting is on by default in Direct3D, while SetUp and the lines above had it off, so a 1
    // can only come from the reset.
    EXPECT_EQ(device->GetRenderState(D3DRS_LIGHTING), 1u);
    EXPECT_EQ(device->GetTextureStageState(0, D3DTSS_COLOROP), D3DTOP_MODULATE);
}

} // namespace

} // namespace QZGLDevice3D_test
