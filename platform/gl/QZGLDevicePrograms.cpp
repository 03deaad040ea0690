// The device's own programs: the fixed-function stand-in for screen vertices, its short cases and the YUY2
// conversions, compiled when the context is made.
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <string>

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLShaderText.h"

using namespace qzgl;

namespace {

// The fixed-function stand-in. Vertices come in pixels with centres on whole numbers (hence + 0.5), and
// pixel row 0 is the first row of the target's storage, which is its top.
const char* kFixedVertex = R"(#version 330 core
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aTex;
uniform vec2 uTargetSize;
out vec4 vColor;
out vec2 vTex;
void main() {
    vec2 p = (aPos.xy + vec2(0.5)) / uTargetSize * 2.0 - 1.0;
    gl_Position = vec4(p, aPos.z * 2.0 - 1.0, 1.0);
    vColor = aColor.zyxw;
    vTex = aTex;
}
)";

// The fixed-function fragment program: its head, the shared alpha test and its main, joined when the program
// is built (FixedFragment).
constexpr const char* kFixedFragmentHead = R"(#version 330 core
in vec4 vColor;
in vec2 vTex;
uniform sampler2D uTex;
uniform bool uUseTexture;
uniform bool uAlphaTest;
uniform int uAlphaFunc;
uniform float uAlphaRef;
out vec4 fragColor;
)";
constexpr const char* kFixedFragmentMain = R"(void main() {
    vec4 c = vColor;
    if (uUseTexture) c *= texture(uTex, vTex);
    if (uAlphaTest && !Passes(uAlphaFunc, floor(c.a * 255.0 + 0.5), uAlphaRef)) discard;
    fragColor = c;
}
)";

std::string FixedFragment() {
    return std::string(kFixedFragmentHead) + kGLSLAlphaTestFunction + kFixedFragmentMain;
}

// The two cases of the fixed-function program that most draws are, without its per-fragment branches (the
// software renderer runs every branch of a fragment program over whole blocks of pixels): a texture modulated
// by the vertex colour, and the vertex colour alone, both without alpha test. They compute what the general
// program computes for these states.
const char* kTexturedFragment = R"(#version 330 core
in vec4 vColor;
in vec2 vTex;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
    fragColor = vColor * texture(uTex, vTex);
}
)";

const char* kTextureFragment = R"(#version 330 core
in vec2 vTex;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
    fragColor = texture(uTex, vTex);
}
)";

const char* kColorFragment = R"(#version 330 core
in vec4 vColor;
out vec4 fragColor;
void main() {
    fragColor = vColor;
}
)";

// YUYV to RGB where a YUY2 surface is stretched: every texel holds a pixel pair (Y0 U Y1 V in memory order,
// read through BGRA as b g r a). Full-range coefficients, as the support library converts.
const char* kYuyvVertex = R"(#version 330 core
layout(location = 0) in vec4 aPos;
layout(location = 2) in vec2 aTex;
out vec2 vPos;
void main() {
    gl_Position = vec4(aPos.xy, 0.0, 1.0);
    vPos = aTex;
}
)";

const char* kYuyvFragment = R"(#version 330 core
in vec2 vPos;
uniform sampler2D uTex;
uniform vec4 uSource; // left, top, right, bottom in source pixels
out vec4 fragColor;
void main() {
    vec2 p = uSource.xy + vPos * (uSource.zw - uSource.xy);
    int x = int(floor(p.x));
    int y = int(floor(p.y));
    // The bytes as whole numbers: t * 255 alone lands a hair off them, which would tip sums lying on a half.
    vec4 t = floor(texelFetch(uTex, ivec2(x / 2, y), 0) * 255.0 + 0.5);
    float Y = (x & 1) == 0 ? t.b : t.r;
    float U = t.g - 128.0;
    float V = t.a - 128.0;
    vec3 rgb = vec3(Y + 359.0 / 256.0 * V, Y - 183.0 / 256.0 * V - 88.0 / 256.0 * U, Y + 454.0 / 256.0 * U);
    fragColor = vec4(clamp(floor(rgb + 0.5), 0.0, 255.0) / 255.0, 1.0);
}
)";

// The same conversion where source and destination rectangles have one size: each pixel samples its pair's
// texel at the texel's centre (nearest), and the parity of its column picks Y0 or Y1. The sum is that of the
// general program with its integers scaled by 1/255; the small bias makes the target's round-to-nearest round
// halves up as the general program's floor(x + 0.5) does (the sums lie on a 1/256 grid, far wider than the
// bias).
const char* kYuyvCopyFragment = R"(#version 330 core
in vec2 vPos;
uniform sampler2D uTex;
uniform int uParity; // 1 where an even destination column holds an odd source pixel
out vec4 fragColor;
void main() {
    vec4 t = texture(uTex, vPos);
    float Y = ((int(gl_FragCoord.x) ^ uParity) & 1) == 0 ? t.b : t.r;
    float U = t.g - 128.0 / 255.0;
    float V = t.a - 128.0 / 255.0;
    vec3 rgb = vec3(Y + 359.0 / 256.0 * V, Y - 183.0 / 256.0 * V - 88.0 / 256.0 * U, Y + 454.0 / 256.0 * U);
    fragColor = vec4(rgb + 1.0 / (512.0 * 255.0), 1.0);
}
)";

using PolygonModeProc = TQZGLPolygonModeProc;

GLuint CompileProgram(QOpenGLExtraFunctions* gl, const char* vertex, const char* fragment, std::string& log) {
    auto compile = [&](GLenum type, const char* source) -> GLuint {
        GLuint shader = gl->glCreateShader(type);
        gl->glShaderSource(shader, 1, &source, nullptr);
        gl->glCompileShader(shader);
        GLint ok = 0;
        gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buffer[4096] = {};
            gl->glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
            log += buffer;
            gl->glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) {
        if (vs) gl->glDeleteShader(vs);
        if (fs) gl->glDeleteShader(fs);
        return 0;
    }
    GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vs);
    gl->glAttachShader(program, fs);
    gl->glBindAttribLocation(program, 0, "aPos");
    gl->glBindAttribLocation(program, 1, "aColor");
    gl->glBindAttribLocation(program, 2, "aTex");
    gl->glLinkProgram(program);
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    GLint ok = 0;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        gl->glGetProgramInfoLog(program, sizeof(buffer) - 1, nullptr, buffer);
        log += buffer;
        gl->glDeleteProgram(program);
        return 0;
    }
    return program;
}
} // namespace

uint32_t TQZGLDevice::CompileGLProgram(const char* vertex, const char* fragment, std::string& log) {
    if (!MakeCurrent()) {
        log = "No context";
        return 0;
    }
    return CompileProgram(m_gl, vertex, fragment, log);
}

bool TQZGLDevice::BuildPipeline(std::string& errorText) {
    std::string log;
    // Looked up once: a look-up by name for every draw costs more than the call.
    m_polygonMode = reinterpret_cast<PolygonModeProc>(m_context->getProcAddress("glPolygonMode"));
    m_provokingVertex =
        reinterpret_cast<TQZGLProvokingVertexProc>(m_context->getProcAddress("glProvokingVertex"));
    m_program = CompileProgram(m_gl, kFixedVertex, FixedFragment().c_str(), log);
    if (!m_program) {
        errorText = "The drawing program does not compile: " + log;
        return false;
    }
    m_loc.targetSize = m_gl->glGetUniformLocation(m_program, "uTargetSize");
    m_loc.useTexture = m_gl->glGetUniformLocation(m_program, "uUseTexture");
    m_loc.alphaTest = m_gl->glGetUniformLocation(m_program, "uAlphaTest");
    m_loc.alphaFunc = m_gl->glGetUniformLocation(m_program, "uAlphaFunc");
    m_loc.alphaRef = m_gl->glGetUniformLocation(m_program, "uAlphaRef");
    m_loc.tex = m_gl->glGetUniformLocation(m_program, "uTex");
    // Without the short programs every draw takes the general one.
    const auto shortProgram = [&](const char* fragment) {
        TShortProgram program;
        std::string shortLog;
        program.Name = CompileProgram(m_gl, kFixedVertex, fragment, shortLog);
        if (program.Name) {
            program.TargetSize = m_gl->glGetUniformLocation(program.Name, "uTargetSize");
            program.Tex = m_gl->glGetUniformLocation(program.Name, "uTex");
        }
        return program;
    };
    m_texturedProgram = shortProgram(kTexturedFragment);
    m_colorProgram = shortProgram(kColorFragment);
    m_textureProgram = shortProgram(kTextureFragment);
    std::string yuyvLog;
    m_yuyvProgram = CompileProgram(m_gl, kYuyvVertex, kYuyvFragment, yuyvLog);
    if (m_yuyvProgram) {
        m_yuyvLoc.tex = m_gl->glGetUniformLocation(m_yuyvProgram, "uTex");
        m_yuyvLoc.source = m_gl->glGetUniformLocation(m_yuyvProgram, "uSource");
        // The 1:1 program is a shortcut: without it every conversion takes the general one.
        m_yuyvCopyProgram = CompileProgram(m_gl, kYuyvVertex, kYuyvCopyFragment, yuyvLog);
        if (m_yuyvCopyProgram) {
            m_yuyvLoc.copyTex = m_gl->glGetUniformLocation(m_yuyvCopyProgram, "uTex");
            m_yuyvLoc.copyParity = m_gl->glGetUniformLocation(m_yuyvCopyProgram, "uParity");
        }
        m_gl->glGenSamplers(1, &m_nearestSampler);
        m_gl->glSamplerParameteri(m_nearestSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        m_gl->glSamplerParameteri(m_nearestSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        m_gl->glSamplerParameteri(m_nearestSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        m_gl->glSamplerParameteri(m_nearestSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    m_gl->glGenVertexArrays(1, &m_vao);
    m_gl->glGenVertexArrays(1, &m_vao3d);
    m_gl->glGenBuffers(1, &m_vbo);
    m_gl->glGenBuffers(1, &m_ebo);
    m_gl->glGenFramebuffers(1, &m_drawFbo);
    m_gl->glGenFramebuffers(1, &m_readFbo);
    m_gl->glGenFramebuffers(1, &m_copyFbo);
    m_gl->glBindVertexArray(m_vao);
    m_gl->glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    m_gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ebo);
    m_gl->glEnableVertexAttribArray(0);
    m_gl->glEnableVertexAttribArray(1);
    m_gl->glEnableVertexAttribArray(2);
    return true;
}
