// 50 instances of a 20,000-triangle model (a 100 x 100 quad ground grid read from a ".x" file) drawn lit
// through the model renderer (full detail: each instance is drawn with the eye at its position), beside the
// ceiling measured in the same run: a raw glDrawElements of the same vertices and indices, uploaded once into
// buffers of its own, 50 times with a world matrix each, through a hand-written program doing the same
// lighting, into the same target with depth. Goal: the renderer's rate at least 0.7 of the raw one
// (ratio_to_raw).
//
// Fairness: raw and renderer frames take turns, each ending with a glFinish, so the software renderer's work
// stays in the turn that caused it. Counters: ms_per_frame, raw_ms_per_frame, ratio_to_raw (raw time /
// renderer time), cpu_ms_per_frame, raw_cpu_ms_per_frame. QZ_BENCH_PASSES sets the frame count (default 20).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLExtraFunctions>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "bench/maps/QZMapBenchEnv.h"
#include "maps/store/QZMapModel.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

// One instance is 100 * 100 quads of two triangles, 20,000 in all, over 101 * 101 = 10,201 grid
// points; 50 instances make a frame of a million triangles.
constexpr int kGrid = 100, kInstances = 50, kTarget = 512;

const char* kRawVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 3) in vec3 aNormal;
uniform mat4 uWorld;
uniform mat4 uViewProjection;
uniform vec3 uToLight;
uniform vec3 uDiffuse;
out vec4 vColor;
void main() {
    gl_Position = uViewProjection * (uWorld * vec4(aPos, 1.0));
    gl_Position.y = -gl_Position.y;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
    vec3 n = normalize(mat3(uWorld) * aNormal);
    vColor = vec4(clamp(uDiffuse * 0.25 + uDiffuse * max(dot(n, uToLight), 0.0), 0.0, 1.0), 1.0);
}
)";

const char* kRawFragment = R"(#version 330 core
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

// Builds the model as ".x" text: the points, spanning -2 to 2 in x and z, then the faces, then the
// material. Each list ends in ";;" where its other entries end in ";,", hence the tests for the
// last row and column.
std::string GridModel() {
    std::string x = "xof 0303txt 0032\nMesh {\n" + std::to_string((kGrid + 1) * (kGrid + 1)) + ";\n";
    for (int r = 0; r <= kGrid; ++r)
        for (int c = 0; c <= kGrid; ++c)
            x += std::to_string(-2 + 4.0 * c / kGrid) + ";" +
                 std::to_string(0.3 * std::sin(c * 0.3) * std::cos(r * 0.2)) + ";" +
                 std::to_string(-2 + 4.0 * r / kGrid) + (r == kGrid && c == kGrid ? ";;\n" : ";,\n");
    x += std::to_string(kGrid * kGrid) + ";\n";
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            // Rows are kGrid + 1 points long, so the quad at r = 1, c = 2 starts at 103 and its
            // corners are 103, 204, 205 and 104.
            const int a = r * (kGrid + 1) + c;
            x += "4;" + std::to_string(a) + "," + std::to_string(a + kGrid + 1) + "," +
                 std::to_string(a + kGrid + 2) + "," + std::to_string(a + 1) +
                 (r == kGrid - 1 && c == kGrid - 1 ? ";;\n" : ";,\n");
        }
    // A single material with a single face index. Its diffuse colour must stay equal to the
    // uDiffuse that the raw frame sets, and with specular and emissive at zero only ambient and
    // diffuse light are left to match.
    x += "MeshMaterialList { 1; 1; 0;; Material { 0.8; 0.6; 0.2; 1.0;; 0.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; "
         "} }\n}\n";
    return x;
}

void BM_ModelInstances(benchmark::State& state) {
    const int frames = MapBenchPasses(20);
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
    IQZMapModelRendererPtr renderer = CreateMapModelRenderer(CreateMapModel(tree), dx.get());
    const CDXUTMesh& mesh = renderer->GetMesh();
    // Tested before Level(0) is taken, as a model that failed to load has no level to refer to.
    if (!mesh.HasLevels()) {
        state.SkipWithError("the model did not load");
        return;
    }
    // A reference into the renderer's mesh, which the raw frame also reads for its index count, so
    // the renderer must outlive the last raw frame.
    const TQZMeshLevel& level = mesh.Level(0);

    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, {0, 30, -25}, {0, 0, 0}, {0, 1, 0});
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 4, 1.0f, 1.0f, 1000.0f);
    std::vector<D3DXVECTOR3> positions;
    // Ten columns by five rows, 4.5 apart, so that models 4 wide do not overlap. Instance 37 is
    // column 7, row 3: x = -20 + 31.5 = 11.5, z = -8 + 13.5 = 5.5. The division i / 10 has to stay
    // an integer one.
    for (int i = 0; i < kInstances; ++i)
        positions.push_back({-20.0f + 4.5f * float(i % 10), 0, -8.0f + 4.5f * float(i / 10)});
    D3DXVECTOR3 toLight;
    D3DXVec3Normalize(&toLight, {0.3f, 1, 0.2f});
    D3DLIGHT9 sun;
    sun.Diffuse = {1, 1, 1, 1};
    // A Direct3D light's direction is the way the light travels, the opposite of the vector
    // towards the light that the raw shader uses.
    sun.Direction = {-toLight.x, -toLight.y, -toLight.z};

    TQZGLSurfacePtr target;
    device->CreateRenderTarget(kTarget, kTarget, D3DFMT_X8R8G8B8, 0, 0, false, target);
    // Target, camera, depth and light state are set once here; the renderer's frames afterwards
    // change only the world transform.
    device->SetRenderTarget(target);
    device->SetTransform(D3DTS_VIEW, view);
    device->SetTransform(D3DTS_PROJECTION, projection);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    // 0x40 is 64 of 255, about 0.25, the ambient factor written into the raw vertex shader.
    device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    device->SetLight(0, sun);
    device->LightEnable(0, true);

    device->MakeCurrent();
    QOpenGLExtraFunctions* gl = device->GL();
    std::string log;
    const uint32_t program = device->CompileGLProgram(kRawVertex, kRawFragment, log);
    if (!program) {
        state.SkipWithError(("raw program: " + log).c_str());
        return;
    }
    GLuint vao = 0, buffers[2] = {}, fbo = 0, depth = 0;
    gl->glGenVertexArrays(1, &vao);
    gl->glGenBuffers(2, buffers);
    gl->glGenFramebuffers(1, &fbo);
    gl->glGenRenderbuffers(1, &depth);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, depth);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kTarget, kTarget);
    // The vertex array is bound first because it records the attribute pointers and the index
    // buffer binding that follow. It is unbound at the end so that index buffers bound later by
    // the device do not replace the one recorded here.
    gl->glBindVertexArray(vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(level.Vertices.size() * sizeof(TQZMeshVertex)),
                     level.Vertices.data(), GL_STATIC_DRAW);
    gl->glEnableVertexAttribArray(0);
    gl->glEnableVertexAttribArray(3);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMeshVertex), nullptr);
    // The normal follows the three position floats, hence the offset of 12 bytes.
    gl->glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMeshVertex), reinterpret_cast<void*>(12));
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(level.Indices.size() * sizeof(uint32_t)),
                     level.Indices.data(), GL_STATIC_DRAW);
    gl->glBindVertexArray(0);
    // Direct3D's order for row vectors. The matrices go up untransposed, so OpenGL reads their
    // rows as columns and the shader can put the matrix on the left.
    const D3DXMATRIX viewProjection = view * projection;

    // Draws one raw frame. The renderer's frames run in between on the same context, so the state
    // this one relies on is set again every time instead of being assumed.
    auto raw = [&] {
        device->MakeCurrent();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->ColorName(),
                                   0);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        gl->glViewport(0, 0, kTarget, kTarget);
        // Scissor and depth mask also govern glClear: a scissor box left on would clear only part
        // of the target, and a mask left off would keep the old depths.
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glDisable(GL_BLEND);
        gl->glDisable(GL_CULL_FACE);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_LEQUAL);
        gl->glDepthMask(GL_TRUE);
        gl->glClearDepthf(1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl->glUseProgram(program);
        gl->glUniformMatrix4fv(gl->glGetUniformLocation(program, "uViewProjection"), 1, GL_FALSE,
                               &viewProjection.m[0][0]);
        gl->glUniform3f(gl->glGetUniformLocation(program, "uToLight"), toLight.x, toLight.y, toLight.z);
        gl->glUniform3f(gl->glGetUniformLocation(program, "uDiffuse"), 0.8f, 0.6f, 0.2f);
        const int world = gl->glGetUniformLocation(program, "uWorld");
        gl->glBindVertexArray(vao);
        for (const D3DXVECTOR3& p : positions) {
            D3DXMATRIX m;
            D3DXMatrixTranslation(&m, p.x, p.y, p.z);
            gl->glUniformMatrix4fv(world, 1, GL_FALSE, &m.m[0][0]);
            gl->glDrawElements(GL_TRIANGLES, GLsizei(level.Indices.size()), GL_UNSIGNED_INT, nullptr);
        }
        gl->glBindVertexArray(0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glFinish();
    };
    // Draws the same instances through the model renderer, relying on the device state set up
    // above. It clears colour and depth as the raw frame does, so both carry that cost.
    auto viaRenderer = [&] {
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        for (const D3DXVECTOR3& p : positions) {
            D3DXMATRIX m;
            D3DXMatrixTranslation(&m, p.x, p.y, p.z);
            device->SetTransform(D3DTS_WORLD, m);
            renderer->Render(p, p, true, true, 0);
        }
        device->MakeCurrent();
        gl->glFinish();
    };
    // One untimed frame of each, so that work done only on a first draw stays out of the figures.
    raw();
    viaRenderer();
    for (auto _ : state) {
        TTimes ceiling, measured;
        for (int i = 0; i < frames; ++i) {
            {
                // The inner block closes this stretch before the renderer's begins; without it the
                // raw time would include the renderer's frame.
                TStretch timed(ceiling);
                raw();
            }
            TStretch timed(measured);
            viaRenderer();
        }
        state.counters["ms_per_frame"] = measured.Wall / frames * 1000;
        state.counters["raw_ms_per_frame"] = ceiling.Wall / frames * 1000;
        // Raw time over renderer time, so higher is better: 1.4 s raw against 2.0 s through the
        // renderer gives 0.7.
        state.counters["ratio_to_raw"] = ceiling.Wall / measured.Wall;
        state.counters["cpu_ms_per_frame"] = measured.Cpu / frames * 1000;
        state.counters["raw_cpu_ms_per_frame"] = ceiling.Cpu / frames * 1000;
        // Triangles of one instance, not of the whole frame.
        state.counters["triangles"] = double(level.Indices.size() / 3);
    }
    // The raw objects belong to the device's context, which has to be current to delete them. The
    // target and the renderer were made from dx, so they go before it, and FinalizeDirectX comes
    // after all three.
    device->MakeCurrent();
    gl->glDeleteProgram(program);
    gl->glDeleteVertexArrays(1, &vao);
    gl->glDeleteBuffers(2, buffers);
    gl->glDeleteFramebuffers(1, &fbo);
    gl->glDeleteRenderbuffers(1, &depth);
    target.reset();
    renderer.reset();
    dx.reset();
    FinalizeDirectX();
    DirectXValidated = false;
}

} // namespace

// A single iteration, since the body repeats the frames itself and sets its counters from the
// totals.
BENCHMARK(BM_ModelInstances)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin while being
    // constructed; it replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
