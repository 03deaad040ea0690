// 200,000 lit map vertices (a 500 x 400 ground grid, 398,202 triangles, 32-bit indices) drawn through the
// device's DrawIndexedPrimitiveUP with the map view's camera, sun and ambient, beside the ceiling measured in
// the same run: a raw glDrawElements of the same vertices and indices, uploaded the same way (the vertices
// come from user memory each frame), through a hand-written program doing the same lighting, into the same
// target with depth. Goal: the device's rate at least 0.7 of the raw one (ratio_to_raw).
//
// Fairness: raw and device draws take turns frame by frame, each ending with a glFinish, so the software
// renderer's work stays in the turn that caused it and a change of the machine's load falls on both alike.
// Counters (per frame, wall): ms_per_frame, raw_ms_per_frame, ratio_to_raw (raw time / device time, i.e. the
// device's rate as a share of the raw one); cpu_ms_per_frame, raw_cpu_ms_per_frame (process CPU, every
// thread). Run under xvfb-run -a; QZ_BENCH_PASSES sets the frame count (default 60).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLExtraFunctions>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/QZBenchTimes.h"
#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLMath.h"

using namespace qzgl;

namespace {

constexpr int kColumns = 500, kRows = 400, kTarget = 512;

const char* kRawVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 3) in vec3 aNormal;
uniform mat4 uWorldViewProjection;
uniform vec3 uToLight;
uniform vec3 uLightDiffuse;
uniform vec3 uAmbient;
out vec4 vColor;
void main() {
    gl_Position = uWorldViewProjection * vec4(aPos, 1.0);
    gl_Position.y = -gl_Position.y;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
    vec4 diffuse = aColor.zyxw;
    vColor = vec4(clamp(uAmbient + diffuse.rgb * uLightDiffuse * max(dot(aNormal, uToLight), 0.0), 0.0, 1.0),
                  diffuse.a);
}
)";

const char* kRawFragment = R"(#version 330 core
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

struct Scene {
    std::vector<TQZMapVertex> vertices;
    std::vector<uint32_t> indices;
    D3DXMATRIX view, projection;
    D3DLIGHT9 sun;
};

Scene MakeScene() {
    Scene scene;
    scene.vertices.reserve(size_t(kColumns) * kRows);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const float x = -250.0f + c, z = -50.0f + r * 0.75f;
            const uint32_t colour = 0xFF000000u | uint32_t(c % 256) << 16 | uint32_t(r % 256) << 8 | 0x80u;
            scene.vertices.push_back({x, 0.2f * std::sin(x * 0.1f), z, 0, 1, 0, colour, 0, 0, 0});
        }
    for (int r = 0; r + 1 < kRows; ++r)
        for (int c = 0; c + 1 < kColumns; ++c) {
            const uint32_t a = uint32_t(r * kColumns + c), b = a + 1, d = a + kColumns, e = d + 1;
            scene.indices.insert(scene.indices.end(), {a, b, e, a, e, d});
        }
    D3DXMatrixLookAtLH(&scene.view, {0, 100, 0}, {0, 0, 50.01f}, {0, 1, 0});
    D3DXMatrixPerspectiveFovLH(&scene.projection, 3.14159265f / 4, 1.0f, 1.0f, 3000.0f);
    scene.sun.Type = D3DLIGHT_DIRECTIONAL;
    scene.sun.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, {50, -30, 50});
    scene.sun.Direction = direction;
    return scene;
}

void Finish(TQZGLDevice* device) {
    device->MakeCurrent();
    device->GL()->glFinish();
}

void BM_LitMapVertices(benchmark::State& state) {
    const char* passesText = std::getenv("QZ_BENCH_PASSES");
    const int frames = passesText ? std::max(1, std::atoi(passesText)) : 60;
    TQZPresentParameters params;
    params.BackBufferWidth = params.BackBufferHeight = kTarget;
    std::unique_ptr<TQZGLDevice> device;
    std::string error;
    if (Failed(TQZGLDevice::Create(nullptr, params, device, error))) {
        state.SkipWithError(("no rendering device (run under xvfb-run -a): " + error).c_str());
        return;
    }
    const Scene scene = MakeScene();
    const uint32_t triangles = uint32_t(scene.indices.size() / 3);
    TQZGLSurfacePtr target;
    device->CreateRenderTarget(kTarget, kTarget, D3DFMT_X8R8G8B8, 0, 0, false, target);
    device->SetRenderTarget(target);
    // The map view's model pass: its camera, Z test and write, the sun, ambient 0xFF404040, Gouraud.
    device->SetTransform(D3DTS_VIEW, scene.view);
    device->SetTransform(D3DTS_PROJECTION, scene.projection);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    device->SetLight(0, scene.sun);
    device->LightEnable(0, true);
    D3DMATERIAL9 material;
    material.Ambient = {1, 1, 1, 1};
    device->SetMaterial(material);
    device->SetFVF(D3DFVF_MAPVERTEX);

    // The raw path: its own program, buffers and framebuffer over the same colour texture.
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
    const D3DXMATRIX wvp = scene.view * scene.projection;
    D3DXVECTOR3 toLight;
    D3DXVec3Normalize(&toLight,
                      -D3DXVECTOR3(scene.sun.Direction.x, scene.sun.Direction.y, scene.sun.Direction.z));
    auto raw = [&] {
        device->MakeCurrent();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->ColorName(),
                                   0);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        gl->glViewport(0, 0, kTarget, kTarget);
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glDisable(GL_BLEND);
        gl->glDisable(GL_CULL_FACE);
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_LEQUAL);
        gl->glDepthMask(GL_TRUE);
        gl->glClearDepthf(1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl->glUseProgram(program);
        gl->glUniformMatrix4fv(gl->glGetUniformLocation(program, "uWorldViewProjection"), 1, GL_FALSE,
                               &wvp.m[0][0]);
        gl->glUniform3f(gl->glGetUniformLocation(program, "uToLight"), toLight.x, toLight.y, toLight.z);
        gl->glUniform3f(gl->glGetUniformLocation(program, "uLightDiffuse"), 0.8f, 0.8f, 0.8f);
        gl->glUniform3f(gl->glGetUniformLocation(program, "uAmbient"), 0.25f, 0.25f, 0.25f);
        gl->glBindVertexArray(vao);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.vertices.size() * sizeof(TQZMapVertex)),
                         scene.vertices.data(), GL_STREAM_DRAW);
        gl->glEnableVertexAttribArray(0);
        gl->glEnableVertexAttribArray(1);
        gl->glEnableVertexAttribArray(3);
        gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMapVertex), nullptr);
        gl->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TQZMapVertex),
                                  reinterpret_cast<void*>(24));
        gl->glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, sizeof(TQZMapVertex),
                                  reinterpret_cast<void*>(12));
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(scene.indices.size() * sizeof(uint32_t)),
                         scene.indices.data(), GL_STREAM_DRAW);
        gl->glDrawElements(GL_TRIANGLES, GLsizei(scene.indices.size()), GL_UNSIGNED_INT, nullptr);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glFinish();
    };
    auto viaDevice = [&] {
        device->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, uint32_t(scene.vertices.size()), triangles,
                                       scene.indices.data(), D3DFMT_INDEX32, scene.vertices.data(),
                                       sizeof(TQZMapVertex));
        Finish(device.get());
    };
    // One frame of each first: programs are made and buffers sized outside the timed turns.
    raw();
    viaDevice();
    for (auto _ : state) {
        TTimes ceiling, measured;
        for (int i = 0; i < frames; ++i) {
            {
                TStretch timed(ceiling);
                raw();
            }
            TStretch timed(measured);
            viaDevice();
        }
        state.counters["ms_per_frame"] = measured.Wall / frames * 1000;
        state.counters["raw_ms_per_frame"] = ceiling.Wall / frames * 1000;
        state.counters["ratio_to_raw"] = ceiling.Wall / measured.Wall;
        state.counters["cpu_ms_per_frame"] = measured.Cpu / frames * 1000;
        state.counters["raw_cpu_ms_per_frame"] = ceiling.Cpu / frames * 1000;
        state.counters["vertices"] = double(scene.vertices.size());
    }
    device->MakeCurrent();
    gl->glDeleteProgram(program);
    gl->glDeleteVertexArrays(1, &vao);
    gl->glDeleteBuffers(2, buffers);
    gl->glDeleteFramebuffers(1, &fbo);
    gl->glDeleteRenderbuffers(1, &depth);
    target.reset();
    device.reset();
}

} // namespace

BENCHMARK(BM_LitMapVertices)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
