// One frame of the map view over a site in 3D and in 2D: the site's ground picture (a 3,100 x 1,700 plan in
// eight 1024 x 1024 tiles, a tenth of a metre a pixel), ten cameras (a footprint each, drawn in the view's
// two batched draws) and 20 instances of a 3,200-triangle model queued through the view. The ceiling,
// measured in the same run, draws the same scene with plain OpenGL in a context and framebuffer of its own
// (same size, same format, same software renderer): the tiles as textured quads (mipmapped, the view's
// filtering) from one buffer, the footprints' triangles and lines streamed into another, and the models'
// triangles from buffers uploaded once, at the level of detail the view picks for each instance, through
// three hand-written programs (tiles, footprints, lit models). Goal: the view's rate at least 0.6 of the
// plain one (ratio_to_raw), in both modes.
//
// Fairness: plain and view frames take turns, each ending with a glFinish; the switch between the two
// contexts happens outside the timed turns. Counters: ms_per_frame, raw_ms_per_frame, ratio_to_raw (plain
// time / view time), cpu_ms_per_frame, raw_cpu_ms_per_frame, models_drawn. QZ_BENCH_PASSES sets the frame
// count (default 60); QZ_BENCH_PICTURES names a folder the first frame of each is written into
// (map_view_3d.png, map_plain_3d.png, ...), to check that both draw the same scene. Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "bench/maps/QZMapBenchEnv.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapMesh.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/QZMapNodeRenderer.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

// The numbers depend on each other. A grid of 40 by 40 cells has 41 x 41 = 1,681 vertices and
// 1,600 quads, which make 3,200 triangles. The plan needs four tile columns (3100 / 1024 rounded
// up) and two rows. Camera ids are printed with two digits, so kCameras must stay at 100 or less.
constexpr int kGrid = 40, kModels = 20, kCameras = 10, kTarget = 512, kPlanWidth = 3100, kPlanHeight = 1700;
const TGUID kMapID = NameToGUID("{7B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}");
const TGUID kModelID = NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-0000000000A1}");
const TGUID kPlanID = NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-0000000000B1}");

// Positions go through the view's matrices as the device takes them (row vectors, depth 0..1, y down). Three
// programs, one for each kind of draw: tiles, footprints, lit models.
#define QZ_PLAIN_POSITION                                                                                    \
    "    gl_Position = uViewProjection * (uWorld * vec4(aPos, 1.0));\n"                                      \
    "    gl_Position.y = -gl_Position.y;\n"                                                                  \
    "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n"

// The attribute locations must match MapVertexArray, which leaves location 1, the normal, out. The
// depth line maps the device's range to OpenGL's: z = 0 becomes -w and z = w becomes w. Negating y
// also reverses the winding on screen, so triangles that are clockwise for the device become
// counter-clockwise, the front face by OpenGL's default that Draw culls with.
const char* kTileVertex = "#version 330 core\n"
                          "layout(location = 0) in vec3 aPos;\n"
                          "layout(location = 2) in vec4 aColor;\n"
                          "layout(location = 3) in vec2 aUV;\n"
                          "uniform mat4 uWorld;\n"
                          "uniform mat4 uViewProjection;\n"
                          "out vec4 vColor;\n"
                          "out vec2 vUV;\n"
                          "void main() {\n" QZ_PLAIN_POSITION "    vColor = aColor;\n"
                          "    vUV = aUV;\n"
                          "}\n";
// uTexture is never set from the C++ side: a sampler uniform starts at 0, and Draw binds the tiles
// on texture unit 0. The tile vertices are white, so the texture's colour comes through unchanged.
const char* kTileFragment = "#version 330 core\n"
                            "in vec4 vColor;\n"
                            "in vec2 vUV;\n"
                            "uniform sampler2D uTexture;\n"
                            "out vec4 fragColor;\n"
                            "void main() { fragColor = vColor * texture(uTexture, vUV); }\n";
const char* kColourVertex = "#version 330 core\n"
                            "layout(location = 0) in vec3 aPos;\n"
                            "layout(location = 2) in vec4 aColor;\n"
                            "uniform mat4 uWorld;\n"
                            "uniform mat4 uViewProjection;\n"
                            "out vec4 vColor;\n"
                            "void main() {\n" QZ_PLAIN_POSITION "    vColor = aColor;\n"
                            "}\n";
// A quarter of the diffuse colour is ambient, and up to 0.8 of it is added by the angle to the
// light. For the red part of the model's material, 0.8, a surface facing the light gives 0.2 +
// 0.64 = 0.84 and one turned away 0.2. Turning the normal with mat3(uWorld) holds for the
// translations used here; a world with uneven scaling would need the inverse transpose.
const char* kLitVertex =
    "#version 330 core\n"
    "layout(location = 0) in vec3 aPos;\n"
    "layout(location = 1) in vec3 aNormal;\n"
    "uniform mat4 uWorld;\n"
    "uniform mat4 uViewProjection;\n"
    "uniform vec3 uToLight;\n"
    "uniform vec3 uDiffuse;\n"
    "out vec4 vColor;\n"
    "void main() {\n" QZ_PLAIN_POSITION "    vec3 n = normalize(mat3(uWorld) * aNormal);\n"
    "    vColor = vec4(clamp(uDiffuse * 0.25 + uDiffuse * 0.8 * max(dot(n, uToLight), 0.0), "
    "0.0, 1.0), 1.0);\n"
    "}\n";
// Shared by the footprint and the lit program, as both vertex shaders hand over a finished vColor.
const char* kColourFragment = "#version 330 core\n"
                              "in vec4 vColor;\n"
                              "out vec4 fragColor;\n"
                              "void main() { fragColor = vColor; }\n";
#undef QZ_PLAIN_POSITION

// Builds the model as the text of an .x file, so that it goes through the same loading as a stored
// model. It is a wavy sheet 4 by 4 units, centred on the origin, with heights between 0.5 and 1.5.
std::string GridModel() {
    std::string x = "xof 0303txt 0032\nMesh {\n" + std::to_string((kGrid + 1) * (kGrid + 1)) + ";\n";
    // Vertices go row by row, so vertex (r, c) has the number r * 41 + c, which the faces below
    // count on. The last one ends the list with two semicolons, the others end with a semicolon
    // and a comma.
    for (int r = 0; r <= kGrid; ++r)
        for (int c = 0; c <= kGrid; ++c)
            x += std::to_string(-2 + 4.0 * c / kGrid) + ";" +
                 std::to_string(1 + 0.5 * std::sin(c * 0.3) * std::cos(r * 0.2)) + ";" +
                 std::to_string(-2 + 4.0 * r / kGrid) + (r == kGrid && c == kGrid ? ";;\n" : ";,\n");
    x += std::to_string(kGrid * kGrid) + ";\n";
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            // The corner at the cell's lowest x and z. The first cell lists 0, 41, 42, 1: one row
            // on, one column on, and back, which is clockwise seen from above, so the upper side
            // is the front for the device.
            const int a = r * (kGrid + 1) + c;
            x += "4;" + std::to_string(a) + "," + std::to_string(a + kGrid + 1) + "," +
                 std::to_string(a + kGrid + 2) + "," + std::to_string(a + 1) +
                 (r == kGrid - 1 && c == kGrid - 1 ? ";;\n" : ";,\n");
        }
    // One material for the whole mesh, without specular or emissive colour, so the diffuse colour
    // alone decides the shading. Make reads it back from the loaded mesh for the plain scene.
    x += "MeshMaterialList { 1; 1; 0;; Material { 0.8; 0.6; 0.2; 1.0;; 0.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; "
         "} }\n}\n";
    return x;
}

// The footprint of camera i: a quadrilateral on the ground as two triangles and four lines.
void Footprint(int i, std::vector<TQZMapVertex>& triangles, std::vector<TQZMapVertex>& lines) {
    // Already in world coordinates: camera 0 stands at x = -20, camera 9 at 20.5, the positions
    // the benchmark gives the camera nodes. A change to one formula must be made in the other too.
    const float x = -20.0f + 4.5f * float(i), z = 8;
    const D3DXVECTOR3 c[4] = {{x, 0.01f, z}, {x + 4, 0.01f, z + 6}, {x - 4, 0.01f, z + 6}, {x, 0.01f, z}};
    // Corner 0 is the camera's own position, 1 and 2 are the far corners, and 3 lies just beside
    // corner 0. The height of 0.01 lifts the shape just off the ground plane.
    const D3DXVECTOR3 q[4] = {
        c[0], {x + 3, 0.01f, z + 6}, {x - 3, 0.01f, z + 6}, {x - 0.5f, 0.01f, z + 0.5f}};
    auto add = [](std::vector<TQZMapVertex>& to, const D3DXVECTOR3& p, uint32_t colour) {
        TQZMapVertex v;
        VectorToSimpleVertex(p, colour, v);
        to.push_back(v);
    };
    // Two triangles sharing the diagonal from corner 0 to corner 2. The colour is ARGB, so 0x40 is
    // an alpha of about a quarter, and the ground shows through the green.
    for (int k : {2, 1, 0, 2, 0, 3})
        add(triangles, q[k], 0x4000FF00);
    // Corner pairs for a line list: each side names both its ends, so the closed outline takes
    // eight vertices. The lines are opaque.
    for (int k : {0, 1, 1, 2, 2, 3, 3, 0})
        add(lines, q[k], 0xFF00FF00);
}

// Takes the place of a real camera renderer and adds nothing but a footprint, from the same
// Footprint function that fills the plain scene's vectors. That keeps the geometry of the two
// scenes equal, and the preview, drag picture and model calls cost next to nothing.
class FootprintRenderer : public TQZMapNodeRenderer, public IQZMapCameraRendererFrame {
  public:
    FootprintRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
        : TQZMapNodeRenderer(std::move(view), std::move(node)) {}
    void AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                             std::vector<TQZMapVertex>& lines, int32_t& lineCount) override {
        // Appends to what other cameras have put into the batch and must not clear it. The counts
        // are in primitives, not vertices: 2 triangles are 6 vertices, 4 lines are 8.
        Footprint(Index, triangles, lines);
        triangleCount += 2, lineCount += 4;
    }
    bool IsPreviewVisible() override { return false; }
    HRESULT RenderPreview(TQZDirectX*) override { return D3D_OK; }
    QImage GetDragPicture(int, int) override { return {}; }
    HRESULT RenderModel(TQZDirectX*) override { return D3D_OK; }
    // Set by the factory in BM_MapViewFrame right after creation; until then the renderer would
    // draw camera 0's footprint.
    int Index = 0;
};

// Serves the view one model and one picture, made beforehand on the benchmark's device, whichever
// map is asked for. Another id, or the right id with the wrong type, gets null.
class Items : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        if (type == stModel && itemID == kModelID) return Model;
        return type == stImage && itemID == kPlanID ? Plan : nullptr;
    }
    // Fixed answers without counting: the renderers live as long as the two members below hold
    // them, so acquiring, releasing and unloading have nothing to do.
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    IQZMapModelRendererPtr Model;
    IQZMapImageRendererPtr Plan;
};

// The same scene drawn by hand: its own context on an offscreen surface, its own framebuffer, its own
// buffers, textures and program.
class PlainScene {
  public:
    // Sets up everything Draw needs, once, so that no creation or one-off upload falls into a
    // timed frame. On failure it returns false with the reason in error, and the destructor frees
    // what had been made by then. On success no context is current afterwards, so the caller must
    // call MakeCurrent before Draw or Picture.
    bool Make(QScreen* screen, const IQZMapImagePtr& plan, const CDXUTMesh& mesh,
              const std::vector<TQZMapVertex>& triangles, const std::vector<TQZMapVertex>& lines,
              uint32_t anisotropy, std::string& error) {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        format.setSwapInterval(0);
        Context.setFormat(format);
        Context.setScreen(screen);
        if (!Context.create()) return error = "plain context", false;
        // Takes the format the context really got, which can differ from the one asked for; the
        // surface has to be compatible with the context to be made current with it.
        Surface.setFormat(Context.format());
        Surface.setScreen(screen);
        Surface.create();
        if (!Context.makeCurrent(&Surface)) return error = "plain context not current", false;
        // Fetched only once the context is current. The destructor takes a null gl to mean that
        // there is nothing to free.
        gl = Context.extraFunctions();
        if (!MakeProgram(kTileVertex, kTileFragment, TileProgram, error) ||
            !MakeProgram(kColourVertex, kColourFragment, ColourProgram, error) ||
            !MakeProgram(kLitVertex, kColourFragment, LitProgram, error))
            return false;
        // Only the lit program has these two uniforms; MakeProgram looks up the two matrices that
        // all three programs share.
        LitProgram.ToLight = gl->glGetUniformLocation(LitProgram.Name, "uToLight");
        LitProgram.Diffuse = gl->glGetUniformLocation(LitProgram.Name, "uDiffuse");

        // Renderbuffers are enough, as nothing samples the result; Picture reads it back directly.
        // The size is the one the device is created with, so both scenes fill the same number of
        // pixels.
        gl->glGenFramebuffers(1, &Fbo);
        gl->glGenRenderbuffers(2, Renderbuffers);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, Renderbuffers[0]);
        gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kTarget, kTarget);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, Renderbuffers[1]);
        gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kTarget, kTarget);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      Renderbuffers[0]);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      Renderbuffers[1]);
        if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return error = "plain framebuffer incomplete", false;
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);

        // The tiles: one quad each in one buffer, one mipmapped texture each from the same JPEG files.
        const QSize cut = plan->GetCutCount();
        std::vector<TQZMapVertex> quads;
        int32_t width = 0, height = 0;
        plan->GetSize(width, height);
        // Each round adds four vertices to quads and one texture to Tiles, so tile i owns vertices
        // 4i to 4i + 3. Draw relies on the two staying in step.
        for (int32_t c = 0; c < cut.width(); ++c)
            for (int32_t r = 0; r < cut.height(); ++r) {
                TQZMapVertex quad[4];
                plan->GetTileQuad(c, r, quad, 0xFFFFFFFF);
                quads.insert(quads.end(), quad, quad + 4);
                // Textures have the full tile size even where the plan ends earlier. The fourth
                // column holds only 3100 - 3072 = 28 pixels of picture and the second row 1700 -
                // 1024 = 676; the remainder stays black.
                QImage tile(kMapTileSize, kMapTileSize, QImage::Format_RGB32);
                tile.fill(Qt::black);
                const QImage decoded = DecodeMapTile(plan->GetTile(c, r), GetTileSize({width, height}, c, r));
                // Copied row by row, as the two images can differ in width and so in bytes per
                // row. The factor 4 takes the decoded picture to have 32 bits a pixel.
                for (int y = 0; y < decoded.height(); ++y)
                    std::copy_n(decoded.constScanLine(y), decoded.width() * 4, tile.scanLine(y));
                GLuint texture = 0;
                gl->glGenTextures(1, &texture);
                gl->glBindTexture(GL_TEXTURE_2D, texture);
                // A Format_RGB32 pixel is the word 0xffRRGGBB, which lies in memory as B, G, R, A
                // on a little-endian machine, hence GL_BGRA.
                gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kMapTileSize, kMapTileSize, 0, GL_BGRA,
                                 GL_UNSIGNED_BYTE, tile.constBits());
                gl->glGenerateMipmap(GL_TEXTURE_2D);
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                // Without clamping, filtering at a tile's border would mix in pixels from its
                // opposite edge and show as seams between tiles.
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                // With 1 the parameter is left alone, so the extension's value is not passed to a
                // driver that may not know it.
                if (anisotropy > 1)
                    gl->glTexParameterf(GL_TEXTURE_2D, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */,
                                        float(anisotropy));
                Tiles.push_back(texture);
            }
        TileVao = MapVertexArray(quads.data(), quads.size(), GL_STATIC_DRAW, TileBuffer);
        // The footprints: streamed every frame, as they move with their cameras.
        Triangles = triangles, Lines = lines;
        // Null data only reserves the room: 10 cameras need 60 triangle vertices and 80 line
        // vertices. Draw fills it each frame from the copies kept above.
        FootprintVao =
            MapVertexArray(nullptr, triangles.size() + lines.size(), GL_STREAM_DRAW, FootprintBuffer);
        // The model: every level of detail, uploaded once.
        for (size_t i = 0; i < mesh.LevelCount(); ++i) {
            const TQZMeshLevel& level = mesh.Level(i);
            Level plain;
            plain.Count = GLsizei(level.Indices.size());
            plain.Vertices = level.VertexCount();
            gl->glGenVertexArrays(1, &plain.Vao);
            gl->glGenBuffers(2, plain.Buffers);
            gl->glBindVertexArray(plain.Vao);
            gl->glBindBuffer(GL_ARRAY_BUFFER, plain.Buffers[0]);
            gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(level.Vertices.size() * sizeof(TQZMeshVertex)),
                             level.Vertices.data(), GL_STATIC_DRAW);
            gl->glEnableVertexAttribArray(0);
            gl->glEnableVertexAttribArray(1);
            gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMeshVertex), nullptr);
            gl->glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMeshVertex),
                                      reinterpret_cast<void*>(offsetof(TQZMeshVertex, nx)));
            // The vertex array records the index buffer bound while it is itself bound. This must
            // therefore come before the vertex array is unbound, or glDrawElements would find no
            // indices.
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, plain.Buffers[1]);
            gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(level.Indices.size() * sizeof(uint32_t)),
                             level.Indices.data(), GL_STATIC_DRAW);
            gl->glBindVertexArray(0);
            Levels.push_back(plain);
            LevelCounts.push_back(plain.Vertices);
        }
        // The mesh's own values for the choice of level, so that Draw can work out the same vertex
        // count from a distance.
        MaxVertices = mesh.MaxVertexCount();
        VertexRange = mesh.VertexRange;
        const D3DMATERIAL9& material = mesh.Materials.at(0);
        Diffuse = {material.Diffuse.r, material.Diffuse.g, material.Diffuse.b};
        Context.doneCurrent();
        return true;
    }

    void MakeCurrent() { Context.makeCurrent(&Surface); }

    // The last frame, top row first (the program draws rows as the device does).
    QImage Picture() {
        // OpenGL hands out the bottom row first while QImage stores the top row first. The negated
        // y in the shaders has already put the picture's top row at the bottom of the framebuffer,
        // so no flip is needed here.
        QImage picture(kTarget, kTarget, QImage::Format_RGBA8888);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        gl->glReadPixels(0, 0, kTarget, kTarget, GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

    // One frame; the caller made the context current.
    void Draw(const CBaseCamera& camera, const D3DXMATRIX& planWorld, const std::vector<D3DXMATRIX>& worlds,
              const D3DXVECTOR3& toLight) {
        D3DXMATRIX viewProjection, identity;
        // View first, then projection, as positions are row vectors on the device's side.
        D3DXMatrixMultiply(&viewProjection, camera.GetView(), camera.GetProjection());
        D3DXMatrixIdentity(&identity);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        gl->glViewport(0, 0, kTarget, kTarget);
        // The previous frame ended with culling on for its models, so it has to be switched off
        // again for the tiles and footprints.
        gl->glDisable(GL_CULL_FACE);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_LEQUAL);
        // Must come before glClear: the depth mask applies to clearing too, and with writes off
        // the old depths would stay.
        gl->glDepthMask(GL_TRUE);
        gl->glDisable(GL_BLEND);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClearDepthf(1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        // Ground tiles.
        Use(TileProgram, viewProjection, planWorld);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindVertexArray(TileVao);
        for (size_t i = 0; i < Tiles.size(); ++i) {
            gl->glBindTexture(GL_TEXTURE_2D, Tiles[i]);
            // Tile i starts at vertex 4i, and its four corners make two triangles as a fan.
            gl->glDrawArrays(GL_TRIANGLE_FAN, GLint(i * 4), 4);
        }

        // Footprints over the ground, blended, no depth.
        Use(ColourProgram, viewProjection, identity);
        // Without the depth test the footprints cannot flicker against the ground they almost
        // touch. They leave no depth behind, so the models drawn next cover them wherever they
        // overlap.
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDepthMask(GL_FALSE);
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl->glBindVertexArray(FootprintVao);
        // The array buffer binding is not part of the vertex array's state, so binding
        // FootprintVao alone would not direct the two uploads below to this buffer.
        gl->glBindBuffer(GL_ARRAY_BUFFER, FootprintBuffer);
        const auto triangleBytes = GLsizeiptr(Triangles.size() * sizeof(TQZMapVertex));
        gl->glBufferSubData(GL_ARRAY_BUFFER, 0, triangleBytes, Triangles.data());
        // The lines follow straight after the triangles in one buffer. With ten cameras they start
        // at vertex 60, which is the first vertex given to the line draw.
        gl->glBufferSubData(GL_ARRAY_BUFFER, triangleBytes, GLsizeiptr(Lines.size() * sizeof(TQZMapVertex)),
                            Lines.data());
        gl->glDrawArrays(GL_TRIANGLES, 0, GLsizei(Triangles.size()));
        gl->glDrawArrays(GL_LINES, GLint(Triangles.size()), GLsizei(Lines.size()));
        gl->glDisable(GL_BLEND);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthMask(GL_TRUE);

        // Models, lit, at the level of detail their distance asks for.
        gl->glEnable(GL_CULL_FACE);
        // The identity is only a placeholder: the loop below sets each instance's own world matrix
        // before drawing it.
        Use(LitProgram, viewProjection, identity);
        gl->glUniform3f(LitProgram.ToLight, toLight.x, toLight.y, toLight.z);
        gl->glUniform3f(LitProgram.Diffuse, Diffuse.x, Diffuse.y, Diffuse.z);
        const D3DXVECTOR3 eye = camera.GetEye();
        for (const D3DXMATRIX& m : worlds) {
            // In a row-vector matrix the fourth row holds the translation, here the instance's
            // position.
            const D3DXVECTOR3 at{m(3, 0), m(3, 1), m(3, 2)};
            // The distance from the eye gives a wanted vertex count, and the level whose count is
            // nearest to it is drawn. The models must use the same level as in the view, or the
            // two times would stand for different amounts of work.
            const Level& level = Levels[NearestMeshLevel(
                LevelCounts, MeshLODVertexCount(D3DXVec3Length(eye - at), MaxVertices, VertexRange))];
            gl->glUniformMatrix4fv(LitProgram.World, 1, GL_FALSE, &m.m[0][0]);
            gl->glBindVertexArray(level.Vao);
            gl->glDrawElements(GL_TRIANGLES, level.Count, GL_UNSIGNED_INT, nullptr);
        }
        gl->glBindVertexArray(0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Waits until the frame is really drawn, so its cost falls into the plain turn and not
        // into the view's turn after it.
        gl->glFinish();
    }

    // Deleting needs the scene's own context current. After a Make that failed halfway some names
    // are still 0, which the OpenGL delete calls ignore.
    ~PlainScene() {
        if (!gl || !Context.makeCurrent(&Surface)) return;
        gl->glDeleteTextures(GLsizei(Tiles.size()), Tiles.data());
        for (Level& level : Levels) {
            gl->glDeleteVertexArrays(1, &level.Vao);
            gl->glDeleteBuffers(2, level.Buffers);
        }
        const GLuint arrays[] = {TileVao, FootprintVao}, buffers[] = {TileBuffer, FootprintBuffer};
        gl->glDeleteVertexArrays(2, arrays);
        gl->glDeleteBuffers(2, buffers);
        gl->glDeleteFramebuffers(1, &Fbo);
        gl->glDeleteRenderbuffers(2, Renderbuffers);
        for (const Program* program : {&TileProgram, &ColourProgram, &LitProgram})
            if (program->Name) gl->glDeleteProgram(program->Name);
        Context.doneCurrent();
    }

  private:
    // Buffers[0] holds the vertices and Buffers[1] the indices. Count is the number of indices to
    // draw, while Vertices is the figure the level is chosen by.
    struct Level {
        GLuint Vao = 0, Buffers[2] = {};
        GLsizei Count = 0;
        uint32_t Vertices = 0;
    };

    // A location of -1 is one that OpenGL ignores when a value is set, so a program without the
    // light uniforms can leave them as they are.
    struct Program {
        GLuint Name = 0;
        GLint World = -1, ViewProjection = -1, ToLight = -1, Diffuse = -1;
    };

    void Use(const Program& program, const D3DXMATRIX& viewProjection, const D3DXMATRIX& world) {
        gl->glUseProgram(program.Name);
        // No transposing: the matrices are stored row by row for row vectors, and OpenGL reads the
        // same memory as columns. The shader so gets the transposed matrix, which is what its
        // matrix-times-vector order needs. A translation in elements 12 to 14 lands in the fourth
        // column.
        gl->glUniformMatrix4fv(program.ViewProjection, 1, GL_FALSE, &viewProjection.m[0][0]);
        gl->glUniformMatrix4fv(program.World, 1, GL_FALSE, &world.m[0][0]);
    }

    // Compiles both stages, links them and looks up the shared uniforms. A failed compile only
    // adds its log to error; the link then fails as well, and that is where the function returns
    // false with the collected text.
    bool MakeProgram(const char* vertexText, const char* fragmentText, Program& program, std::string& error) {
        auto compile = [&](GLenum kind, const char* text) {
            const GLuint shader = gl->glCreateShader(kind);
            gl->glShaderSource(shader, 1, &text, nullptr);
            gl->glCompileShader(shader);
            GLint ok = 0;
            gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            if (!ok) {
                char log[1024] = {};
                gl->glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
                error += log;
            }
            return shader;
        };
        const GLuint vertex = compile(GL_VERTEX_SHADER, vertexText);
        const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentText);
        program.Name = gl->glCreateProgram();
        gl->glAttachShader(program.Name, vertex);
        gl->glAttachShader(program.Name, fragment);
        gl->glLinkProgram(program.Name);
        // Attached shaders are only marked for deletion here and go away with the program.
        gl->glDeleteShader(vertex);
        gl->glDeleteShader(fragment);
        GLint linked = 0;
        gl->glGetProgramiv(program.Name, GL_LINK_STATUS, &linked);
        if (!linked) return error = "plain program: " + error, false;
        program.World = gl->glGetUniformLocation(program.Name, "uWorld");
        program.ViewProjection = gl->glGetUniformLocation(program.Name, "uViewProjection");
        return true;
    }

    // A vertex array over map vertices (position, normal, colour as BGRA bytes, texture coordinates).
    GLuint MapVertexArray(const TQZMapVertex* vertices, size_t count, GLenum usage, GLuint& buffer) {
        // Used for the tiles, with data, and for the footprints, with null data and room for count
        // vertices. The buffer's name goes back through the last parameter, as streaming and
        // deleting both need it.
        GLuint vao = 0;
        gl->glGenVertexArrays(1, &vao);
        gl->glGenBuffers(1, &buffer);
        gl->glBindVertexArray(vao);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(TQZMapVertex)), vertices, usage);
        gl->glEnableVertexAttribArray(0);
        gl->glEnableVertexAttribArray(2);
        gl->glEnableVertexAttribArray(3);
        gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMapVertex), nullptr);
        // GL_BGRA as the component count reorders the bytes of an ARGB colour into the shader's
        // RGBA. OpenGL allows it only with normalized values, so GL_TRUE is required, and it
        // scales the bytes to 0..1.
        gl->glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TQZMapVertex),
                                  reinterpret_cast<void*>(offsetof(TQZMapVertex, diffuse)));
        gl->glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, sizeof(TQZMapVertex),
                                  reinterpret_cast<void*>(offsetof(TQZMapVertex, u)));
        gl->glBindVertexArray(0);
        return vao;
    }

    QOpenGLContext Context;
    QOffscreenSurface Surface;
    QOpenGLExtraFunctions* gl = nullptr;
    Program TileProgram, ColourProgram, LitProgram;
    GLuint Fbo = 0, Renderbuffers[2] = {}, TileVao = 0, TileBuffer = 0, FootprintVao = 0, FootprintBuffer = 0;
    std::vector<GLuint> Tiles;
    std::vector<Level> Levels;
    std::vector<uint32_t> LevelCounts;
    std::vector<TQZMapVertex> Triangles, Lines;
    uint32_t MaxVertices = 0, VertexRange = 0;
    D3DXVECTOR3 Diffuse{0, 0, 0};
};

// Arg 1: the 3D view; 0: the 2D view.
void BM_MapViewFrame(benchmark::State& state) {
    // Builds the map for the view and the same scene for PlainScene, draws each once untimed, then
    // times them in turns. The view's camera drives both, and the footprints, model matrices and
    // mesh come from common sources, so a change to the scene must reach both sides.
    const bool threeD = state.range(0) != 0;
    const int frames = MapBenchPasses(60);
    // QApplication keeps references to argc and argv for its whole life, so they must outlast this
    // function. The application is made once and kept for the next run of the benchmark.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    InitalizeDirectX();
    DirectXValidated = true;
    auto dx = std::make_unique<TQZDirectX>(nullptr, 0, "bench", false, kTarget, kTarget, false, false);
    if (!dx->Usable) {
        state.SkipWithError(("no rendering device (run under xvfb-run -a): " + dx->ErrorText).c_str());
        return;
    }
    TQZGLDevice* device = dx->GetDevice();
    const std::string x = GridModel();
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetNewQZData("ModelData")
        ->SetNewQZData("Model")
        ->SetRawDataFromBuffer("Data", x.data(), int32_t(x.size()));
    auto items = std::make_shared<Items>();
    items->Model = CreateMapModelRenderer(CreateMapModel(tree), dx.get());
    const IQZMapImagePtr plan = CreateMapImage(TestMapPlanImage(kPlanWidth, kPlanHeight, "plan.jpg"));
    items->Plan = CreateMapImageRenderer(plan, dx.get());
    SetMapItemRendererManager(items);
    InstallMapNodeRenderers();
    int nextIndex = 0;
    // Set after InstallMapNodeRenderers, so that this factory is the one left for mnrBase. Indices
    // follow the order of creation and must come out as 0 to 9 for the ten cameras to match the
    // plain scene's footprints. The lambda refers to the local nextIndex, so the factory has to be
    // removed before the function returns.
    SetMapNodeRendererFactory(mnrBase, [&](const TQZMapNodePtr& node, const IQZMapNodeRendererHostPtr& view) {
        auto renderer = TQZMapNodeRenderer::Create<FootprintRenderer>(view, node);
        renderer->Index = nextIndex++;
        return IQZMapNodeRendererPtr(renderer);
    });

    IQZDataPtr root = TestMapNodeRecord("mntRoot", NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-000000000001}"), "x");
    IQZDataPtr site = AddTestMapChild(
        root, TestMapNodeRecord("mntSite", NameToGUID("{7B1C2D3E-0000-4A6B-8C7D-000000000002}"), "Site"));
    // Puts the plan on the site under kPlanID, the id for which Items hands out the picture's
    // renderer.
    site->GetAsQZData("NodeData")
        ->GetAsQZData("ImageIDs")
        ->SetQZData(GUIDToName(kPlanID), TestMapImageCalibration());
    for (int i = 0; i < kCameras; ++i) {
        char id[64];
        std::snprintf(id, sizeof(id), "{7B1C2D3E-0000-4A6B-8C7D-0000000001%02d}", i);
        AddTestMapChild(site, TestMapNodeRecord("mntCamera", NameToGUID(id), "Camera " + std::to_string(i),
                                                -20.0 + 4.5 * i, 8));
    }
    TQZMapPtr map = CreateMapFromData(TestMapRecord(kMapID, "Bench", root), false);
    TQZMapRendererPtr view =
        CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kTarget, kTarget), nullptr);
    const TQZMapNodePtr siteNode = map->GetRoot()->GetChild(0);
    view->SetMap(map, siteNode);
    view->SetCamera({0, 45, -45}, {0, 0, 0});
    if (!threeD) view->ChangeView();
    std::vector<D3DXMATRIX> worlds;
    for (int i = 0; i < kModels; ++i) {
        D3DXMATRIX m;
        // Two rows of ten, 4.5 apart. Model 13, for example, stands in column 3 of row 1, at x =
        // -20 + 13.5 = -6.5 and z = -8 + 4.5 = -3.5.
        D3DXMatrixTranslation(&m, -20.0f + 4.5f * float(i % 10), 0, -8.0f + 4.5f * float(i / 10));
        worlds.push_back(m);
    }
    // Queues the models anew in every frame, so the cost of queueing them is part of the view's
    // time. The lambda refers to locals and is taken off again before the view is released.
    view->OnFrameHook = [&](int stage) {
        if (stage == 1)
            for (const D3DXMATRIX& m : worlds)
                view->AddMesh(kModelID, m, 1, false);
    };
    std::vector<TQZMapVertex> triangles, lines;
    for (int i = 0; i < kCameras; ++i)
        Footprint(i, triangles, lines);
    // The picture lies where the view puts it: a tenth of a metre a pixel at the site's position.
    D3DXMATRIX scaling, translation, planWorld;
    const D3DXVECTOR3 at = siteNode->GetPosition();
    // Scaled first, then moved, as the order of multiplying row-vector matrices demands. The 3,100
    // pixels become 310 metres, and the height is left as it is.
    D3DXMatrixScaling(&scaling, 0.1f, 1, 0.1f);
    D3DXMatrixTranslation(&translation, at.x, at.y, at.z);
    D3DXMatrixMultiply(&planWorld, scaling, translation);
    // The view's sun shines along the eye's direction, pushed down.
    D3DXVECTOR3 toLight = view->GetCamera().GetLookAt() - view->GetCamera().GetEye();
    // With the eye at (0, 45, -45) looking at the origin, the direction is (0, -45, 45) with a
    // length of 63.6. Its y becomes -45 - 31.8 = -76.8, and after normalizing and negating toLight
    // is about (0, 0.86, -0.51). It is worked out once, so it holds only while the camera stays
    // where it is.
    toLight.y = std::min(toLight.y, -std::fabs(toLight.y) - 0.5f * D3DXVec3Length(toLight));
    D3DXVec3Normalize(&toLight, -toLight);

    PlainScene plain;
    std::string error;
    // The plan and mesh are the ones the view's renderers were made from. Anisotropy is 4 where
    // the device offers at least that much, otherwise filtering stays plain.
    if (!plain.Make(QGuiApplication::primaryScreen(), plan, items->Model->GetMesh(), triangles, lines,
                    device->Caps().MaxAnisotropy >= 4 ? 4 : 1, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto raw = [&] { plain.Draw(view->GetCamera(), planWorld, worlds, toLight); };
    auto viaView = [&] {
        view->RenderFrame();
        // glFinish acts on the current context, so the device's has to be current for the wait to
        // cover the view's work.
        device->MakeCurrent();
        device->GL()->glFinish();
    };
    // One untimed frame of each, so that work done only on first use stays out of the figures.
    // These are also the frames saved as pictures below.
    plain.MakeCurrent();
    raw();
    device->MakeCurrent();
    viaView();
    if (const char* folder = std::getenv("QZ_BENCH_PICTURES")) {
        const std::string mode = threeD ? "3d" : "2d";
        device->ReadSurface(dx->BackBuffer)
            .save(QString::fromStdString(std::string(folder) + "/map_view_" + mode + ".png"));
        // Picture reads from the plain scene's framebuffer and so needs that context, whereas
        // ReadSurface above ran with the device's.
        plain.MakeCurrent();
        plain.Picture().save(QString::fromStdString(std::string(folder) + "/map_plain_" + mode + ".png"));
    }
    for (auto _ : state) {
        TTimes ceiling, measured;
        for (int i = 0; i < frames; ++i) {
            plain.MakeCurrent();
            {
                // The inner block ends this stretch before the device's context is made current.
                // The view's stretch below ends with the loop's body, so the next switch back is
                // not timed either.
                TStretch timed(ceiling);
                raw();
            }
            device->MakeCurrent();
            TStretch timed(measured);
            viaView();
        }
        state.counters["ms_per_frame"] = measured.Wall / frames * 1000;
        state.counters["raw_ms_per_frame"] = ceiling.Wall / frames * 1000;
        // Above 1 the view is the faster one. If the plain frame takes 6 ms and the view's 10 ms,
        // the ratio is 0.6, just at the goal.
        state.counters["ratio_to_raw"] = ceiling.Wall / measured.Wall;
        state.counters["cpu_ms_per_frame"] = measured.Cpu / frames * 1000;
        state.counters["raw_cpu_ms_per_frame"] = ceiling.Cpu / frames * 1000;
        // The mean for a frame, 20 when every queued instance is drawn; a lower figure means that
        // the view left some out while the plain scene draws them all.
        state.counters["models_drawn"] =
            double(view->GetFrameStats().Models) / double(view->GetFrameStats().Frames);
    }
    // The plain scene's context may have been the last one current; what the view and the
    // renderers free below belongs to the device.
    device->MakeCurrent();
    view->OnFrameHook = nullptr;
    ReleaseMapRenderer(view);
    map.reset();
    // The factories and the item manager are set globally and would outlive this run: the first
    // one refers to a local, and the next run sets its own.
    SetMapNodeRendererFactory(mnrBase, nullptr);
    SetMapNodeRendererFactory(mnrRoot, nullptr);
    SetMapNodeRendererFactory(mnrSite, nullptr);
    SetMapItemRendererManager(nullptr);
    // The model and picture renderers were made on the device, so they are dropped before it; the
    // device goes last.
    items.reset();
    dx.reset();
}
// One iteration only, as the benchmark's body already loops over the frames itself. The 3D view
// runs first, then the 2D view, each with a device and scene of its own.
BENCHMARK(BM_MapViewFrame)->ArgName("3d")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
