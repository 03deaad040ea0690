#include "codec/QZCodecVideoCard.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QThread>

#include "codec/QZCodecDebug.h"

namespace {

// YUYV to RGB, two pixels a texel (Y0 U Y1 V), the same program the renderer uses for YUY2 surfaces.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
out vec2 texCoord;
void main() {
    texCoord = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
})";
constexpr const char* kFragmentShader = R"(#version 330 core
uniform sampler2D yuyv;
uniform float width;
in vec2 texCoord;
out vec4 colour;
void main() {
    vec4 pair = texture(yuyv, texCoord);
    float y = mod(floor(texCoord.x * width), 2.0) < 1.0 ? pair.r : pair.b;
    float c = 1.164383 * (y - 0.0625);
    float u = pair.g - 0.5;
    float v = pair.a - 0.5;
    colour = vec4(clamp(vec3(c + 1.596027 * v, c - 0.391762 * u - 0.812968 * v, c + 2.017232 * u), 0.0, 1.0), 1.0);
})";

bool CheckWithGL() {
    // Only on the thread of the driver's own application (the runner's start step runs the check there): in
    // a host running Qt itself the application lives on a thread of the host's.
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread()) return false;
    QOpenGLContext context;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    context.setFormat(format);
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    bool linked = false;
    {
        QOpenGLShaderProgram program;
        linked = program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
                 program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) && program.link();
    }
    context.doneCurrent();
    return linked;
}

} // namespace

bool CheckYUY2Conversion() {
    try {
        return CheckWithGL();
    } catch (const std::exception& e) {
        OutputDebugString(std::string("Error in CheckYUY2Conversion: ") + e.what());
        return false;
    }
}
