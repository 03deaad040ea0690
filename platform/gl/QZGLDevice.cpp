#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLShaderText.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gl/QZGLEffect.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

using namespace qzgl;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the GL vendor library and its driver stay loaded to the process's end. The vendor
// dispatch unloads them when the display closes, and the allocations their globals held then look leaked to
// the leak checker, which cannot tell whose they were (nor be told: the module is gone).
void KeepGLDriversLoaded() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("libGLX_") != std::string::npos || name.find("_dri.so") != std::string::npos)
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &names);
    // Outside the iteration, which holds the loader's lock.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void KeepGLDriversLoaded() {}
#endif

} // namespace

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif
#ifndef GL_GUILTY_CONTEXT_RESET
#define GL_GUILTY_CONTEXT_RESET 0x8253
#endif
#ifndef GL_LINE
#define GL_LINE 0x1B01
#endif
#ifndef GL_POINT
#define GL_POINT 0x1B00
#endif
#ifndef GL_FILL
#define GL_FILL 0x1B02
#endif
#ifndef GL_FRONT_AND_BACK
#define GL_FRONT_AND_BACK 0x0408
#endif

namespace {

// The internal format of every colour texture and surface: unsized, so the driver may keep the texels in the
// order they come in (BGRA) and upload and read back with a plain copy. With a sized GL_RGBA8 Mesa's software
// renderer stores RGBA and swizzles every texel on the CPU (a 1080p upload took 2.3 ms against 0.25 ms), and
// a surface no longer matches the window's BGRX, so the present's copy became a shader pass. Eight bits a
// channel either way.
constexpr GLint kColorInternalFormat = GL_RGBA;

constexpr GLenum kGpuMemoryInfoAvailableNvx = 0x9049;
constexpr GLenum kTextureFreeMemoryAti = 0x87FC;
constexpr int kGlxRendererVideoMemoryMesa = 0x8187;

uint32_t LevelSize(uint32_t size, uint32_t level) {
    return std::max<uint32_t>(1, size >> level);
}

uint32_t FullChain(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    for (uint32_t size = std::max(width, height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

bool IsColorFormat(uint32_t format) {
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_YUY2;
}

GLenum CompareFunc(uint32_t cmp) {
    switch (cmp) {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

GLenum BlendFactor(uint32_t blend) {
    switch (blend) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    default:
        return GL_ONE;
    }
}

GLenum BlendOp(uint32_t op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

GLenum StencilOp(uint32_t op) {
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

GLenum AddressMode(uint32_t mode) {
    switch (mode) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

// Vertices of a primitive count; 0 for an unknown type.
uint32_t VertexCount(uint32_t type, uint32_t count) {
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count * 2;
    case D3DPT_LINESTRIP:
        return count + 1;
    case D3DPT_TRIANGLELIST:
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count + 2;
    default:
        return 0;
    }
}

GLenum PrimitiveMode(uint32_t type) {
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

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

const std::string kFixedFragment = std::string(R"(#version 330 core
in vec4 vColor;
in vec2 vTex;
uniform sampler2D uTex;
uniform bool uUseTexture;
uniform bool uAlphaTest;
uniform int uAlphaFunc;
uniform float uAlphaRef;
out vec4 fragColor;
)") + kGLSLAlphaTestFunction + R"(void main() {
    vec4 c = vColor;
    if (uUseTexture) c *= texture(uTex, vTex);
    if (uAlphaTest && !Passes(uAlphaFunc, floor(c.a * 255.0 + 0.5), uAlphaRef)) discard;
    fragColor = c;
}
)";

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
using ResetStatusProc = GLenum (*)();
using QueryRendererIntegerProc = int (*)(int, unsigned int*);

} // namespace

std::string qzgl::ResultName(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
    case 0:
        return "D3D_OK";
    case 0x8876086C:
        return "D3DERR_INVALIDCALL";
    case 0x88760868:
        return "D3DERR_DEVICELOST";
    case 0x88760869:
        return "D3DERR_DEVICENOTRESET";
    case 0x8876086A:
        return "D3DERR_NOTAVAILABLE";
    case 0x8876017C:
        return "D3DERR_OUTOFVIDEOMEMORY";
    case 0x88760827:
        return "D3DERR_DRIVERINTERNALERROR";
    case 0x88760866:
        return "D3DERR_NOTFOUND";
    case 0x8876021C:
        return "D3DERR_WASSTILLDRAWING";
    case 0x88760B59:
        return "D3DXERR_INVALIDDATA";
    case 0x80004005:
        return "E_FAIL";
    case 0x8007000E:
        return "E_OUTOFMEMORY";
    case 0x80004001:
        return "E_NOTIMPL";
    default:
        return {};
    }
}

int qzgl::FormatPixelSize(uint32_t format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 4;
    case D3DFMT_YUY2:
        return 2;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Resources

TQZGLResource::TQZGLResource(TQZGLDevice* device, uint32_t pool) : m_device(device), m_pool(pool) {
    if (m_device) m_device->Register(this);
}

TQZGLResource::~TQZGLResource() {
    if (m_device) m_device->Unregister(this);
}

TQZGLTexture::TQZGLTexture(TQZGLDevice* device, uint32_t width, uint32_t height, uint32_t levels,
                           uint32_t usage, uint32_t format, uint32_t pool)
    : TQZGLResource(device, pool), m_width(width), m_height(height), m_usage(usage), m_format(format) {
    uint32_t full = FullChain(width, height);
    m_levels.resize(levels == 0 ? full : std::min(levels, full));
    if (pool != D3DPOOL_DEFAULT)
        for (uint32_t i = 0; i < m_levels.size(); ++i)
            m_levels[i].cpu.assign(size_t(StorageWidth(i)) * 4 * LevelHeight(i), 0);
    Allocate();
}

TQZGLTexture::~TQZGLTexture() {
    if (m_device && m_name && m_device->MakeCurrent()) {
        m_device->GL()->glDeleteTextures(1, &m_name);
        m_device->m_attachedColor = ~0u;
    }
}

uint32_t TQZGLTexture::LevelWidth(uint32_t level) const {
    return LevelSize(m_width, level);
}
uint32_t TQZGLTexture::LevelHeight(uint32_t level) const {
    return LevelSize(m_height, level);
}
uint32_t TQZGLTexture::StorageWidth(uint32_t level) const {
    uint32_t w = LevelWidth(level);
    return m_format == D3DFMT_YUY2 ? (w + 1) / 2 : w;
}

void TQZGLTexture::Allocate() {
    if (!m_device || !m_device->MakeCurrent()) return;
    auto* gl = m_device->GL();
    gl->glGenTextures(1, &m_name);
    gl->glBindTexture(GL_TEXTURE_2D, m_name);
    for (uint32_t i = 0; i < m_levels.size(); ++i)
        gl->glTexImage2D(GL_TEXTURE_2D, GLint(i), kColorInternalFormat, GLsizei(StorageWidth(i)),
                         GLsizei(LevelHeight(i)), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         m_levels[i].cpu.empty() ? nullptr : m_levels[i].cpu.data());
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(m_levels.size() - 1));
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Formats without alpha read as opaque, as Direct3D reads X8R8G8B8.
    if (m_format == D3DFMT_X8R8G8B8) gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
}

void TQZGLTexture::Upload(uint32_t level, const uint8_t* bits) {
    if (!m_device || !m_name || !m_device->MakeCurrent()) return;
    auto* gl = m_device->GL();
    gl->glBindTexture(GL_TEXTURE_2D, m_name);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(StorageWidth(level)),
                        GLsizei(LevelHeight(level)), GL_BGRA, GL_UNSIGNED_BYTE, bits);
}

HRESULT TQZGLTexture::LockRect(uint32_t level, TQZLockedRect& locked) {
    locked = {};
    if (level >= m_levels.size() || m_levels[level].locked || !m_device) return D3DERR_INVALIDCALL;
    Level& l = m_levels[level];
    if (m_pool == D3DPOOL_DEFAULT) {
        l.cpu.assign(size_t(StorageWidth(level)) * 4 * LevelHeight(level), 0);
        m_device->ReadColor(m_name, level, StorageWidth(level), LevelHeight(level), l.cpu.data());
    }
    l.locked = true;
    locked.Pitch = int32_t(StorageWidth(level) * 4);
    locked.Bits = l.cpu.data();
    return D3D_OK;
}

HRESULT TQZGLTexture::UnlockRect(uint32_t level) {
    if (level >= m_levels.size() || !m_levels[level].locked) return D3DERR_INVALIDCALL;
    Level& l = m_levels[level];
    l.locked = false;
    Upload(level, l.cpu.data());
    if (m_pool == D3DPOOL_DEFAULT) std::vector<uint8_t>().swap(l.cpu);
    return D3D_OK;
}

HRESULT TQZGLTexture::WriteLevel(uint32_t level, const uint8_t* bits, int32_t pitch) {
    TQZLockedRect locked;
    HRESULT hr = LockRect(level, locked);
    if (Failed(hr)) return hr;
    size_t row = size_t(locked.Pitch);
    for (uint32_t y = 0; y < LevelHeight(level); ++y)
        std::memcpy(locked.Bits + y * row, bits + size_t(y) * size_t(pitch),
                    std::min<size_t>(row, size_t(pitch)));
    return UnlockRect(level);
}

HRESULT TQZGLTexture::WriteRect(uint32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                const uint8_t* bits) {
    if (level >= m_levels.size() || m_levels[level].locked || !bits || x > StorageWidth(level) ||
        width > StorageWidth(level) - x || y > LevelHeight(level) || height > LevelHeight(level) - y)
        return D3DERR_INVALIDCALL;
    if (width == 0 || height == 0) return D3D_OK;
    // A managed level's copy follows, so that a restore brings the rectangle back.
    Level& l = m_levels[level];
    if (!l.cpu.empty()) {
        const size_t pitch = size_t(StorageWidth(level)) * 4;
        for (uint32_t row = 0; row < height; ++row)
            std::memcpy(l.cpu.data() + (y + row) * pitch + size_t(x) * 4, bits + size_t(row) * width * 4,
                        size_t(width) * 4);
    }
    if (!m_device || !m_name || !m_device->MakeCurrent()) return D3D_OK;
    auto* gl = m_device->GL();
    gl->glBindTexture(GL_TEXTURE_2D, m_name);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(x), GLint(y), GLsizei(width), GLsizei(height),
                        GL_BGRA, GL_UNSIGNED_BYTE, bits);
    return D3D_OK;
}

void TQZGLTexture::DropNames() {
    m_name = 0;
}

void TQZGLTexture::Restore() {
    Allocate();
}

TQZGLSurface::TQZGLSurface(TQZGLDevice* device, TQZGLSurfaceKind kind, uint32_t width, uint32_t height,
                           uint32_t format, uint32_t pool)
    : TQZGLResource(device, pool), m_kind(kind), m_width(width), m_height(height), m_format(format) {
    Allocate();
}

TQZGLSurface::TQZGLSurface(TQZGLTexturePtr texture, uint32_t level)
    : TQZGLResource(texture->Device(), texture->Pool()), m_kind(skTextureLevel),
      m_width(texture->LevelWidth(level)), m_height(texture->LevelHeight(level)), m_format(texture->Format()),
      m_level(level), m_parent(std::move(texture)) {}

TQZGLSurface::~TQZGLSurface() {
    if (!m_device || !m_device->MakeCurrent()) return;
    if (m_colorName) {
        m_device->GL()->glDeleteTextures(1, &m_colorName);
        m_device->m_attachedColor = ~0u;
    }
    if (m_depthName) {
        m_device->GL()->glDeleteRenderbuffers(1, &m_depthName);
        m_device->m_attachedDepth = ~0u;
    }
}

void TQZGLSurface::Allocate() {
    if (!m_device || !m_device->MakeCurrent()) return;
    auto* gl = m_device->GL();
    if (m_kind == skDepthStencil) {
        gl->glGenRenderbuffers(1, &m_depthName);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, m_depthName);
        gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(m_width), GLsizei(m_height));
        return;
    }
    uint32_t storageWidth = m_format == D3DFMT_YUY2 ? (m_width + 1) / 2 : m_width;
    gl->glGenTextures(1, &m_colorName);
    gl->glBindTexture(GL_TEXTURE_2D, m_colorName);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, kColorInternalFormat, GLsizei(storageWidth), GLsizei(m_height), 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

uint32_t TQZGLSurface::ColorName() const {
    return m_parent ? m_parent->GLName() : m_colorName;
}

HRESULT TQZGLSurface::LockRect(TQZLockedRect& locked) {
    locked = {};
    if (m_kind == skDepthStencil || m_locked || !m_device) return D3DERR_INVALIDCALL;
    if (m_parent) {
        HRESULT hr = m_parent->LockRect(m_level, locked);
        m_locked = Succeeded(hr);
        return hr;
    }
    uint32_t storageWidth = m_format == D3DFMT_YUY2 ? (m_width + 1) / 2 : m_width;
    m_lockBuffer.assign(size_t(storageWidth) * 4 * m_height, 0);
    m_device->ReadColor(m_colorName, 0, storageWidth, m_height, m_lockBuffer.data());
    m_locked = true;
    locked.Pitch = int32_t(storageWidth * 4);
    locked.Bits = m_lockBuffer.data();
    return D3D_OK;
}

HRESULT TQZGLSurface::UnlockRect() {
    if (!m_locked) return D3DERR_INVALIDCALL;
    m_locked = false;
    if (m_parent) return m_parent->UnlockRect(m_level);
    if (m_device && m_colorName && m_device->MakeCurrent()) {
        auto* gl = m_device->GL();
        uint32_t storageWidth = m_format == D3DFMT_YUY2 ? (m_width + 1) / 2 : m_width;
        gl->glBindTexture(GL_TEXTURE_2D, m_colorName);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(storageWidth), GLsizei(m_height), GL_BGRA,
                            GL_UNSIGNED_BYTE, m_lockBuffer.data());
    }
    std::vector<uint8_t>().swap(m_lockBuffer);
    return D3D_OK;
}

HRESULT TQZGLSurface::WriteRows(const uint8_t* data, int rows, int rowSize) {
    if (!data || rows <= 0 || rowSize <= 0 || rowSize % 4 != 0 || m_locked || m_kind == skDepthStencil ||
        !m_device || !ColorName() || !m_device->MakeCurrent())
        return D3DERR_INVALIDCALL;
    uint32_t level = m_parent ? m_level : 0;
    uint32_t storageWidth = m_format == D3DFMT_YUY2 ? (m_width + 1) / 2 : m_width;
    int texels = std::min<int>(rowSize / 4, int(storageWidth));
    int count = std::min<int>(rows, int(m_height));
    auto* gl = m_device->GL();
    gl->glBindTexture(GL_TEXTURE_2D, ColorName());
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowSize / 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, texels, count, GL_BGRA, GL_UNSIGNED_BYTE, data);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (m_parent && m_parent->Pool() != D3DPOOL_DEFAULT) {
        // Keep the managed copy in step.
        TQZGLTexture::Level& copy = m_parent->m_levels[level];
        for (int y = 0; y < count; ++y)
            std::memcpy(copy.cpu.data() + size_t(y) * storageWidth * 4, data + size_t(y) * size_t(rowSize),
                        size_t(texels) * 4);
    }
    return D3D_OK;
}

void TQZGLSurface::DropNames() {
    m_colorName = 0;
    m_depthName = 0;
}

TQZGLSwapChain::TQZGLSwapChain(TQZGLDevice* device, const TQZPresentParameters& params)
    : TQZGLResource(device, D3DPOOL_DEFAULT), m_params(params) {
    m_backBuffer =
        std::make_shared<TQZGLSurface>(device, skRenderTarget, params.BackBufferWidth,
                                       params.BackBufferHeight, params.BackBufferFormat, D3DPOOL_DEFAULT);
    m_backBuffer->m_deviceOwned = true;
}

TQZGLSwapChain::~TQZGLSwapChain() = default;

HRESULT TQZGLSwapChain::Present(const TQZRect* source, const TQZRect* dest, QWindow* destWindow) {
    if (!m_device) return D3DERR_INVALIDCALL;
    QWindow* window = destWindow ? destWindow : static_cast<QWindow*>(m_params.DeviceWindow);
    return m_device->PresentSurface(m_backBuffer, source, dest, window);
}

// ---------------------------------------------------------------------------------------------------------
// Device

TQZGLDevice::TQZGLDevice(QScreen* screen, const TQZPresentParameters& params)
    : m_screen(screen), m_params(params) {}

HRESULT TQZGLDevice::Create(QScreen* screen, const TQZPresentParameters& params,
                            std::unique_ptr<TQZGLDevice>& device, std::string& errorText) {
    device.reset();
    if (!QGuiApplication::instance()) {
        errorText = "No GUI application";
        return D3DERR_NOTAVAILABLE;
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    std::unique_ptr<TQZGLDevice> made(new TQZGLDevice(screen, params));
    if (!made->CreateContext(errorText)) return D3DERR_NOTAVAILABLE;
    HRESULT hr = made->CreateOwnBuffers();
    if (Failed(hr)) {
        errorText = "The back buffer cannot be made";
        return hr;
    }
    made->SetDefaultStates();
    device = std::move(made);
    return D3D_OK;
}

TQZGLDevice::~TQZGLDevice() {
    m_effect = nullptr;
    m_texture.reset();
    m_renderTarget.reset();
    m_depthStencil.reset();
    m_backBuffer.reset();
    m_autoDepth.reset();
    // Objects still held elsewhere outlive the device: they forget it and their GL names.
    for (TQZGLResource* resource : m_resources) {
        resource->DropNames();
        resource->m_device = nullptr;
    }
    m_resources.clear();
    DestroyContext();
}

bool TQZGLDevice::CreateContext(std::string& errorText) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setOption(QSurfaceFormat::ResetNotification);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSwapInterval(0);
    m_context = std::make_unique<QOpenGLContext>();
    m_context->setFormat(format);
    m_context->setScreen(m_screen);
    if (!m_context->create()) {
        errorText = "The OpenGL context cannot be made";
        m_context.reset();
        return false;
    }
    QSurfaceFormat got = m_context->format();
    if (got.majorVersion() * 100 + got.minorVersion() < 303) {
        errorText = "OpenGL 3.3 is not available (" + std::to_string(got.majorVersion()) + "." +
                    std::to_string(got.minorVersion()) + ")";
        m_context.reset();
        return false;
    }
    m_surface = std::make_unique<QOffscreenSurface>(m_screen);
    m_surface->setFormat(got);
    m_surface->create();
    if (!m_context->makeCurrent(m_surface.get())) {
        errorText = "The OpenGL context cannot be made current";
        m_surface.reset();
        m_context.reset();
        return false;
    }
    m_gl = m_context->extraFunctions();
    m_robust = got.testOption(QSurfaceFormat::ResetNotification);
    ReadCaps();
    if (!BuildPipeline(errorText)) {
        DestroyContext();
        return false;
    }
    m_attachedColor = m_attachedDepth = ~0u;
    KeepGLDriversLoaded();
    return true;
}

void TQZGLDevice::DestroyContext() {
    if (m_context && m_surface && m_context->makeCurrent(m_surface.get()) && !m_contextLost) {
        if (m_program) m_gl->glDeleteProgram(m_program);
        if (m_yuyvProgram) m_gl->glDeleteProgram(m_yuyvProgram);
        if (m_yuyvCopyProgram) m_gl->glDeleteProgram(m_yuyvCopyProgram);
        if (m_nearestSampler) m_gl->glDeleteSamplers(1, &m_nearestSampler);
        for (const TShortProgram* program : {&m_texturedProgram, &m_colorProgram, &m_textureProgram})
            if (program->Name) m_gl->glDeleteProgram(program->Name);
        DeletePrograms();
        if (m_vao) m_gl->glDeleteVertexArrays(1, &m_vao);
        if (m_vao3d) m_gl->glDeleteVertexArrays(1, &m_vao3d);
        GLuint buffers[] = {m_vbo, m_ebo};
        m_gl->glDeleteBuffers(2, buffers);
        GLuint fbos[] = {m_drawFbo, m_readFbo, m_copyFbo};
        m_gl->glDeleteFramebuffers(3, fbos);
        m_context->doneCurrent();
    }
    m_program = m_yuyvProgram = m_yuyvCopyProgram = m_nearestSampler = m_vao = m_vbo = m_ebo = m_drawFbo =
        m_readFbo = m_copyFbo = 0;
    m_yuyvLoc = {};
    m_vao3d = m_vao3dEnabled = 0;
    m_programs.clear();
    m_texturedProgram = m_colorProgram = m_textureProgram = {};
    m_gl = nullptr;
    m_polygonMode = nullptr;
    m_provokingVertex = nullptr;
    m_context.reset();
    m_surface.reset();
}

bool TQZGLDevice::MakeCurrent() {
    if (!m_context || !m_surface) return false;
    // Drawing, copies and reads all go through our framebuffer objects, so the window the last present went
    // to serves as well as the offscreen surface. Staying on it saves two surface switches a frame, which a
    // software renderer pays with a round trip to the X server each. Qt releases the context when that
    // window goes, and the offscreen surface is taken again.
    if (QOpenGLContext::currentContext() == m_context.get() && m_context->surface()) return true;
    return m_context->makeCurrent(m_surface.get());
}

void TQZGLDevice::ReadCaps() {
    auto* gl = m_gl;
    m_caps = {};
    QSurfaceFormat format = m_context->format();
    m_caps.GLMajor = format.majorVersion();
    m_caps.GLMinor = format.minorVersion();
    m_caps.HardwareRasterization = m_caps.GLMajor * 100 + m_caps.GLMinor >= 303;
    auto text = [gl](GLenum name) {
        const GLubyte* s = gl->glGetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    m_caps.Renderer = text(GL_RENDERER);
    m_caps.Vendor = text(GL_VENDOR);
    m_caps.Version = text(GL_VERSION);
    GLint size = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    m_caps.MaxTextureWidth = m_caps.MaxTextureHeight = uint32_t(std::max(size, 0));
    // GLSL 1.30 carries what pixel shader 2.0 did, 3.30 what 3.0 did.
    std::string glsl = text(GL_SHADING_LANGUAGE_VERSION);
    int major = 0, minor = 0;
    std::sscanf(glsl.c_str(), "%d.%d", &major, &minor);
    int version = major * 100 + minor;
    uint32_t ps = version >= 330 ? 0x300 : version >= 130 ? 0x200 : version >= 110 ? 0x100 : 0;
    m_caps.PixelShaderVersion = ps ? 0xFFFF0000u | ps : 0;
    if (m_context->hasExtension("GL_EXT_texture_filter_anisotropic") ||
        m_context->hasExtension("GL_ARB_texture_filter_anisotropic")) {
        GLfloat aniso = 1;
        gl->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
        m_caps.MaxAnisotropy = uint32_t(std::max(1.0f, aniso));
    }
    // Completeness of a colour texture with a depth-stencil buffer: render-target textures and stencil.
    GLuint texture = 0, depth = 0, fbo = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, kColorInternalFormat, 16, 16, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl->glGenRenderbuffers(1, &depth);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, depth);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 16, 16);
    gl->glGenFramebuffers(1, &fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    m_caps.RenderTargetTextures = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) m_caps.StencilBits = 8;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &fbo);
    gl->glDeleteRenderbuffers(1, &depth);
    gl->glDeleteTextures(1, &texture);
}

namespace {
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
    m_program = CompileProgram(m_gl, kFixedVertex, kFixedFragment.c_str(), log);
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

HRESULT TQZGLDevice::CreateOwnBuffers() {
    uint32_t width = std::max<uint32_t>(1, m_params.BackBufferWidth);
    uint32_t height = std::max<uint32_t>(1, m_params.BackBufferHeight);
    m_backBuffer =
        std::make_shared<TQZGLSurface>(this, skRenderTarget, width, height, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT);
    m_backBuffer->m_deviceOwned = true;
    if (!m_backBuffer->ColorName()) return D3DERR_OUTOFVIDEOMEMORY;
    m_autoDepth.reset();
    if (m_params.EnableAutoDepthStencil) {
        m_autoDepth = std::make_shared<TQZGLSurface>(this, skDepthStencil, width, height, D3DFMT_D24S8,
                                                     D3DPOOL_DEFAULT);
        m_autoDepth->m_deviceOwned = true;
    }
    m_renderTarget = m_backBuffer;
    m_depthStencil = m_autoDepth;
    m_viewport = {0, 0, width, height, 0, 1.0f};
    return D3D_OK;
}

void TQZGLDevice::SetDefaultStates() {
    m_states = {};
    auto& rs = m_states.rs;
    rs[D3DRS_ZENABLE] = m_params.EnableAutoDepthStencil ? 1 : 0;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    m_states.samp[D3DSAMP_ADDRESSU] = m_states.samp[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    m_states.samp[D3DSAMP_MAGFILTER] = m_states.samp[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    m_states.samp[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    m_states.samp[D3DSAMP_MAXANISOTROPY] = 1;
    // The fixed-function pipeline of untransformed vertices, as Direct3D starts it.
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_LOCALVIEWER] = 1;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    // Stage 0 modulates colour and alpha: the layer's screen-vertex drawing always modulated the vertex alpha
    // with the texture's (Direct3D starts the alpha operation as select-first-argument).
    auto& tss = m_states.tss;
    tss[D3DTSS_COLOROP] = D3DTOP_MODULATE;
    tss[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    tss[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    tss[D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    tss[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    tss[D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_PASSTHRU;
    tss[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    for (D3DMATRIX* m : {&m_states.world, &m_states.view, &m_states.projection, &m_states.texture0})
        for (int i = 0; i < 4; ++i)
            m->m[i][i] = 1.0f;
    for (D3DLIGHT9& light : m_states.lights) {
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 0};
        light.Direction = {0, 0, 1};
    }
    m_inScene = false;
}

bool TQZGLDevice::IsContextLost() {
    if (!m_context || !m_context->isValid()) return true;
    if (!m_robust || !MakeCurrent()) return false;
    auto status = reinterpret_cast<ResetStatusProc>(m_context->getProcAddress("glGetGraphicsResetStatus"));
    if (!status)
        status = reinterpret_cast<ResetStatusProc>(m_context->getProcAddress("glGetGraphicsResetStatusARB"));
    return status && status() != GL_NO_ERROR;
}

HRESULT TQZGLDevice::TestCooperativeLevel() {
    if (m_lostForTest) return m_lostForTest;
    if (!m_contextLost && IsContextLost()) m_contextLost = true;
    return m_contextLost ? D3DERR_DEVICENOTRESET : D3D_OK;
}

int TQZGLDevice::LiveDefaultPoolObjects() const {
    int count = 0;
    for (const TQZGLResource* resource : m_resources)
        if (!resource->m_deviceOwned && resource->m_pool == D3DPOOL_DEFAULT) ++count;
    // The device's own buffers count while someone outside still holds them.
    auto heldOutside = [this](const TQZGLSurfacePtr& own) {
        long inside = (own == m_renderTarget ? 1 : 0) + (own == m_depthStencil ? 1 : 0) + 1;
        return own && own.use_count() > inside;
    };
    return count + (heldOutside(m_backBuffer) ? 1 : 0) + (heldOutside(m_autoDepth) ? 1 : 0);
}

HRESULT TQZGLDevice::Reset(const TQZPresentParameters& params) {
    if (m_resetResultForTest) return m_resetResultForTest;
    if (m_lostForTest == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
    m_texture.reset();
    m_effect = nullptr;
    m_renderTarget.reset();
    m_depthStencil.reset();
    if (LiveDefaultPoolObjects() > 0) return D3DERR_INVALIDCALL;
    m_params = params;
    m_backBuffer.reset();
    m_autoDepth.reset();
    if (m_contextLost) {
        // The context is gone with every GL name in it: a new context, and the managed objects again.
        for (TQZGLResource* resource : m_resources)
            resource->DropNames();
        std::string errorText;
        m_contextLost = true; // no GL calls on the old names while tearing down
        DestroyContext();
        m_contextLost = false;
        if (!CreateContext(errorText)) return D3DERR_NOTAVAILABLE;
        for (TQZGLResource* resource : m_resources)
            resource->Restore();
    }
    HRESULT hr = CreateOwnBuffers();
    if (Failed(hr)) return hr;
    SetDefaultStates();
    m_lostForTest = 0;
    return D3D_OK;
}

uint64_t TQZGLDevice::AvailableTextureMem() {
    if (MakeCurrent()) {
        GLint kb[4] = {};
        if (m_context->hasExtension("GL_NVX_gpu_memory_info")) {
            m_gl->glGetIntegerv(kGpuMemoryInfoAvailableNvx, kb);
            if (kb[0] > 0) return uint64_t(kb[0]) * 1024;
        }
        if (m_context->hasExtension("GL_ATI_meminfo")) {
            m_gl->glGetIntegerv(kTextureFreeMemoryAti, kb);
            if (kb[0] > 0) return uint64_t(kb[0]) * 1024;
        }
        auto query = reinterpret_cast<QueryRendererIntegerProc>(
            m_context->getProcAddress("glXQueryCurrentRendererIntegerMESA"));
        unsigned int mb = 0;
        if (query && query(kGlxRendererVideoMemoryMesa, &mb) && mb > 0) return uint64_t(mb) << 20;
    }
    const char* setting = std::getenv("QZ_VIDEO_MEMORY_MB");
    uint64_t mb = setting ? std::strtoull(setting, nullptr, 10) : 0;
    return (mb ? mb : 256) << 20;
}

HRESULT TQZGLDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                   uint32_t format, uint32_t pool, TQZGLTexturePtr& texture) {
    texture.reset();
    if (width == 0 || height == 0 || !IsColorFormat(format) || width > m_caps.MaxTextureWidth ||
        height > m_caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    auto made = std::make_shared<TQZGLTexture>(this, width, height, levels, usage, format, pool);
    if (!made->GLName()) return D3DERR_OUTOFVIDEOMEMORY;
    texture = std::move(made);
    return D3D_OK;
}

HRESULT TQZGLDevice::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format,
                                                 uint32_t pool, TQZGLSurfacePtr& surface) {
    surface.reset();
    if (width == 0 || height == 0 || !IsColorFormat(format) || !FitsTexture(width, height))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    surface = std::make_shared<TQZGLSurface>(this, skOffscreenPlain, width, height, format, pool);
    return D3D_OK;
}

HRESULT TQZGLDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                               TQZGLSurfacePtr& surface) {
    surface.reset();
    if (width == 0 || height == 0 || format != D3DFMT_D24S8 || !FitsTexture(width, height))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    surface = std::make_shared<TQZGLSurface>(this, skDepthStencil, width, height, format, D3DPOOL_DEFAULT);
    return D3D_OK;
}

HRESULT TQZGLDevice::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t, uint32_t,
                                        bool, TQZGLSurfacePtr& surface) {
    surface.reset();
    if (width == 0 || height == 0 || (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8) ||
        !FitsTexture(width, height))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    surface = std::make_shared<TQZGLSurface>(this, skRenderTarget, width, height, format, D3DPOOL_DEFAULT);
    return D3D_OK;
}

HRESULT TQZGLDevice::GetSurfaceLevel(const TQZGLTexturePtr& texture, uint32_t level,
                                     TQZGLSurfacePtr& surface) {
    surface.reset();
    if (!texture || texture->Device() != this || level >= texture->LevelCount()) return D3DERR_INVALIDCALL;
    surface = std::make_shared<TQZGLSurface>(texture, level);
    return D3D_OK;
}

HRESULT TQZGLDevice::CreateAdditionalSwapChain(const TQZPresentParameters& params, TQZGLSwapChainPtr& chain) {
    chain.reset();
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    if (auto* window = static_cast<QWindow*>(params.DeviceWindow)) {
        // A window made already (a widget's native window, a raster surface) keeps its type: its pictures go
        // to the OpenGL child window that PresentSurface lays over it.
        if (!window->handle()) {
            window->setSurfaceType(QSurface::OpenGLSurface);
            window->setFormat(m_context->format());
        } else if (window->surfaceType() != QSurface::OpenGLSurface &&
                   window->surfaceType() != QSurface::RasterSurface) {
            return D3DERR_INVALIDCALL;
        }
    }
    chain = std::make_shared<TQZGLSwapChain>(this, params);
    return D3D_OK;
}

HRESULT TQZGLDevice::GetBackBuffer(TQZGLSurfacePtr& surface) {
    surface = m_backBuffer;
    return surface ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT TQZGLDevice::SetRenderTarget(const TQZGLSurfacePtr& surface) {
    if (!surface || surface->IsDepth() || surface->Device() != this || surface->Format() == D3DFMT_YUY2)
        return D3DERR_INVALIDCALL;
    m_renderTarget = surface;
    // As with Direct3D, a new render target resets the viewport to its whole size.
    m_viewport = {0, 0, surface->Width(), surface->Height(), 0, 1.0f};
    return D3D_OK;
}

HRESULT TQZGLDevice::SetDepthStencilSurface(const TQZGLSurfacePtr& surface) {
    if (surface && (!surface->IsDepth() || surface->Device() != this)) return D3DERR_INVALIDCALL;
    m_depthStencil = surface;
    return D3D_OK;
}

void TQZGLDevice::ReadColor(uint32_t name, uint32_t level, uint32_t width, uint32_t height, uint8_t* dest) {
    if (!name || !MakeCurrent()) return;
    m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    m_gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name,
                                 GLint(level));
    m_gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    m_gl->glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_BYTE, dest);
    m_gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

bool TQZGLDevice::BindDrawTarget() {
    if (!m_renderTarget || !m_renderTarget->ColorName() || !MakeCurrent()) return false;
    // The device's own depth surface covers every target it serves with depth: a swap chain larger than the
    // back buffer gets a larger one (OpenGL would otherwise draw only where both overlap). It grows when it
    // is used, so a large target drawn without depth costs none.
    if (m_autoDepth && m_depthStencil == m_autoDepth &&
        (m_renderTarget->Width() > m_autoDepth->Width() ||
         m_renderTarget->Height() > m_autoDepth->Height())) {
        auto depth = std::make_shared<TQZGLSurface>(
            this, skDepthStencil, std::max(m_renderTarget->Width(), m_autoDepth->Width()),
            std::max(m_renderTarget->Height(), m_autoDepth->Height()), D3DFMT_D24S8, D3DPOOL_DEFAULT);
        depth->m_deviceOwned = true;
        if (depth->DepthName()) m_autoDepth = m_depthStencil = depth;
    }
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, m_drawFbo);
    uint32_t color = m_renderTarget->ColorName();
    uint32_t depth = m_depthStencil ? m_depthStencil->DepthName() : 0;
    if (color != m_attachedColor || m_renderTarget->Level() != m_attachedLevel) {
        m_gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color,
                                     GLint(m_renderTarget->Level()));
        m_attachedColor = color;
        m_attachedLevel = m_renderTarget->Level();
    }
    if (depth != m_attachedDepth) {
        m_gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        m_attachedDepth = depth;
    }
    return m_gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

HRESULT TQZGLDevice::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) {
    if (!BindDrawTarget()) return D3DERR_INVALIDCALL;
    auto* gl = m_gl;
    const TQZViewport& vp = m_viewport;
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                         (color & 0xFF) / 255.0f, (color >> 24) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_ZBUFFER) && m_depthStencil) {
        gl->glDepthMask(GL_TRUE);
        gl->glClearDepthf(z);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_STENCIL) && m_depthStencil) {
        gl->glStencilMask(0xFF);
        gl->glClearStencil(GLint(stencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask) gl->glClear(mask);
    return D3D_OK;
}

HRESULT TQZGLDevice::StretchRect(const TQZGLSurfacePtr& source, const TQZRect* sourceRect,
                                 const TQZGLSurfacePtr& dest, const TQZRect* destRect, uint32_t filter) {
    if (!source || !dest || source->IsDepth() || dest->IsDepth() || dest->Format() == D3DFMT_YUY2 ||
        !source->ColorName() || !dest->ColorName() || !MakeCurrent())
        return D3DERR_INVALIDCALL;
    TQZRect s = sourceRect ? *sourceRect : TQZRect{0, 0, int32_t(source->Width()), int32_t(source->Height())};
    TQZRect d = destRect ? *destRect : TQZRect{0, 0, int32_t(dest->Width()), int32_t(dest->Height())};
    auto inside = [](const TQZRect& r, const TQZGLSurfacePtr& surface) {
        return r.Left >= 0 && r.Top >= 0 && r.Right > r.Left && r.Bottom > r.Top &&
               r.Right <= int32_t(surface->Width()) && r.Bottom <= int32_t(surface->Height());
    };
    if (!inside(s, source) || !inside(d, dest)) return D3DERR_INVALIDCALL;
    if (source->Format() == D3DFMT_YUY2) return ConvertYUY2(source, s, dest, d);
    auto* gl = m_gl;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->ColorName(),
                               GLint(source->Level()));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_copyFbo);
    gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dest->ColorName(),
                               GLint(dest->Level()));
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glBlitFramebuffer(s.Left, s.Top, s.Right, s.Bottom, d.Left, d.Top, d.Right, d.Bottom,
                          GL_COLOR_BUFFER_BIT, filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return D3D_OK;
}

HRESULT TQZGLDevice::ConvertYUY2(const TQZGLSurfacePtr& source, const TQZRect& s, const TQZGLSurfacePtr& dest,
                                 const TQZRect& d) {
    if (!m_yuyvProgram) return D3DERR_NOTAVAILABLE;
    auto* gl = m_gl;
    // Into the current render target through the draw framebuffer: what is drawn next over the picture goes
    // on in the same pass, where switching framebuffers would make a software renderer finish the conversion
    // first.
    const bool intoTarget = dest == m_renderTarget && BindDrawTarget();
    if (!intoTarget) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, m_copyFbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dest->ColorName(),
                                   GLint(dest->Level()));
    }
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glDisable(GL_CULL_FACE);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (m_polygonMode) m_polygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glViewport(d.Left, d.Top, d.Width(), d.Height());
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, source->ColorName());
    // Texture coordinates of the quad's corners: 0..1 for the general program, which maps them into the
    // source rectangle itself; the source rectangle over the texture (two pixels a texel) for the 1:1 one.
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    const bool copy =
        m_yuyvCopyProgram && m_nearestSampler && s.Width() == d.Width() && s.Height() == d.Height();
    if (copy) {
        const float texels = float((source->Width() + 1) / 2 * 2), rows = float(source->Height());
        u0 = float(s.Left) / texels, u1 = float(s.Right) / texels;
        v0 = float(s.Top) / rows, v1 = float(s.Bottom) / rows;
        gl->glUseProgram(m_yuyvCopyProgram);
        gl->glBindSampler(0, m_nearestSampler);
        gl->glUniform1i(m_yuyvLoc.copyTex, 0);
        gl->glUniform1i(m_yuyvLoc.copyParity, (s.Left - d.Left) & 1);
    } else {
        gl->glUseProgram(m_yuyvProgram);
        gl->glUniform1i(m_yuyvLoc.tex, 0);
        gl->glUniform4f(m_yuyvLoc.source, float(s.Left), float(s.Top), float(s.Right), float(s.Bottom));
    }
    // The destination's rows grow with y, so clip -1 is its top row and the first texture row the source's
    // top.
    const TQZScreenVertex quad[4] = {{-1, -1, 0, 1, 0, u0, v0},
                                     {1, -1, 0, 1, 0, u1, v0},
                                     {1, 1, 0, 1, 0, u1, v1},
                                     {-1, 1, 0, 1, 0, u0, v1}};
    gl->glBindVertexArray(m_vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
    gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(TQZScreenVertex), reinterpret_cast<void*>(0));
    gl->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TQZScreenVertex),
                              reinterpret_cast<void*>(16));
    gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(TQZScreenVertex), reinterpret_cast<void*>(20));
    gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    if (copy) gl->glBindSampler(0, 0);
    if (intoTarget) return D3D_OK;
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return D3D_OK;
}

namespace {

constexpr const char* kPresentWindowName = "QZPresentWindow";

// The child window pictures are presented through. Presents made before the X server shows it are lost, and a
// page that draws only when asked (a picture browser, an empty panel) would then stay blank: when it is shown
// or uncovered, its parent is told it was exposed, so the widget owning it paints again.
class TQZPresentWindow : public QWindow {
  public:
    explicit TQZPresentWindow(QWindow* parent) : QWindow(parent) {}

  protected:
    void exposeEvent(QExposeEvent* event) override {
        QWindow::exposeEvent(event);
        QWindow* owner = parent();
        if (!isExposed() || !owner || !owner->isExposed()) return;
        QExposeEvent again(QRegion(QRect(QPoint(0, 0), owner->size())));
        QCoreApplication::sendEvent(owner, &again);
    }
};

// A widget's own native window (a screen panel's) is a raster surface, which no GL context draws to. Its
// pictures go to a child window of OpenGL type that covers it and takes no input, so the widget keeps its
// mouse, keys and drops. Made on the first present, kept at the parent's size; nil while not possible.
QWindow* GLPresentWindow(QWindow* window, const QSurfaceFormat& format) {
    if (window->surfaceType() == QSurface::OpenGLSurface) return window;
    // Without a screen (offscreen tests) nothing is shown anyway.
    if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal")
        return nullptr;
    auto* child = window->findChild<QWindow*>(kPresentWindowName, Qt::FindDirectChildrenOnly);
    if (!child) {
        child = new TQZPresentWindow(window);
        child->setObjectName(kPresentWindowName);
        child->setSurfaceType(QSurface::OpenGLSurface);
        child->setFormat(format);
        child->setFlags(Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
        child->setGeometry(0, 0, window->width(), window->height());
        child->show();
    } else if (child->size() != window->size()) {
        child->setGeometry(0, 0, window->width(), window->height());
    }
    return child->surfaceType() == QSurface::OpenGLSurface ? child : nullptr;
}

} // namespace

HRESULT TQZGLDevice::PresentSurface(const TQZGLSurfacePtr& surface, const TQZRect* source,
                                    const TQZRect* dest, QWindow* window) {
    if (!surface || !m_context) return D3DERR_INVALIDCALL;
    if (window) window = GLPresentWindow(window, m_context->format());
    if (!window || !window->isExposed() || window->surfaceType() != QSurface::OpenGLSurface) return D3D_OK;
    const bool current =
        QOpenGLContext::currentContext() == m_context.get() && m_context->surface() == window;
    if (!current && !m_context->makeCurrent(window)) return D3DERR_DEVICELOST;
    auto* gl = m_gl;
    int windowWidth = int(window->width() * window->devicePixelRatio());
    int windowHeight = int(window->height() * window->devicePixelRatio());
    TQZRect s = source ? *source : TQZRect{0, 0, int32_t(surface->Width()), int32_t(surface->Height())};
    TQZRect d = dest ? *dest : TQZRect{0, 0, windowWidth, windowHeight};
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface->ColorName(),
                               GLint(surface->Level()));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_context->defaultFramebufferObject());
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A window's rows run bottom up: the copy turns the picture over.
    gl->glBlitFramebuffer(s.Left, s.Top, s.Right, s.Bottom, d.Left, windowHeight - d.Top, d.Right,
                          windowHeight - d.Bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    m_context->swapBuffers(window);
    // The context stays on the window (see MakeCurrent).
    return D3D_OK;
}

HRESULT TQZGLDevice::Present(const TQZRect* source, const TQZRect* dest, QWindow* destWindow) {
    if (TestCooperativeLevel() != D3D_OK) return D3DERR_DEVICELOST;
    return PresentSurface(m_backBuffer, source, dest, destWindow);
}

HRESULT TQZGLDevice::SetRenderState(uint32_t state, uint32_t value) {
    if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    m_states.rs[state] = value;
    return D3D_OK;
}

uint32_t TQZGLDevice::GetRenderState(uint32_t state) const {
    return state < D3DRS_COUNT ? m_states.rs[state] : 0;
}

HRESULT TQZGLDevice::SetSamplerState(uint32_t stage, uint32_t type, uint32_t value) {
    if (stage != 0 || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    m_states.samp[type] = value;
    return D3D_OK;
}

uint32_t TQZGLDevice::GetSamplerState(uint32_t stage, uint32_t type) const {
    return stage == 0 && type < D3DSAMP_COUNT ? m_states.samp[type] : 0;
}

HRESULT TQZGLDevice::SetTexture(uint32_t stage, const TQZGLTexturePtr& texture) {
    if (stage != 0) return D3DERR_INVALIDCALL;
    m_texture = texture;
    return D3D_OK;
}

HRESULT TQZGLDevice::SetViewport(const TQZViewport& viewport) {
    if (!m_renderTarget || viewport.X + viewport.Width > m_renderTarget->Width() ||
        viewport.Y + viewport.Height > m_renderTarget->Height())
        return D3DERR_INVALIDCALL;
    m_viewport = viewport;
    return D3D_OK;
}

HRESULT TQZGLDevice::SetFVF(uint32_t fvf) {
    m_states.fvf = fvf;
    return FVFVertexSize(fvf) ? D3D_OK : D3DERR_INVALIDCALL;
}

TQZGLStates TQZGLDevice::SaveStates() const {
    return m_states;
}
void TQZGLDevice::RestoreStates(const TQZGLStates& states) {
    m_states = states;
}

void TQZGLDevice::ApplyStates(bool white, bool transformed) {
    auto* gl = m_gl;
    const auto& rs = m_states.rs;
    const TQZViewport& vp = m_viewport;
    // Screen vertices are already in pixels of the target with z in 0..1; untransformed ones are mapped into
    // the viewport and its depth range.
    if (transformed) {
        gl->glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
        gl->glDepthRangef(vp.MinZ, vp.MaxZ);
    } else {
        gl->glViewport(0, 0, GLsizei(m_renderTarget->Width()), GLsizei(m_renderTarget->Height()));
        gl->glDepthRangef(0.0f, 1.0f);
    }
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
        gl->glBlendEquation(BlendOp(rs[D3DRS_BLENDOP]));
    } else {
        gl->glDisable(GL_BLEND);
    }
    // Pixel rows grow downwards as screen rows do, so what Direct3D calls counter-clockwise on the screen is
    // clockwise to OpenGL: culling counter-clockwise triangles culls OpenGL's back faces.
    gl->glFrontFace(GL_CCW);
    if (rs[D3DRS_CULLMODE] == D3DCULL_CCW || rs[D3DRS_CULLMODE] == D3DCULL_CW) {
        gl->glEnable(GL_CULL_FACE);
        gl->glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_BACK : GL_FRONT);
    } else {
        gl->glDisable(GL_CULL_FACE);
    }
    bool hasDepth = m_depthStencil && m_depthStencil->DepthName();
    if (rs[D3DRS_ZENABLE] && hasDepth) {
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
        gl->glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        gl->glDisable(GL_DEPTH_TEST);
    }
    if (rs[D3DRS_STENCILENABLE] && hasDepth) {
        gl->glEnable(GL_STENCIL_TEST);
        gl->glStencilFunc(CompareFunc(rs[D3DRS_STENCILFUNC]), GLint(rs[D3DRS_STENCILREF]),
                          rs[D3DRS_STENCILMASK]);
        gl->glStencilOp(StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                        StencilOp(rs[D3DRS_STENCILPASS]));
        gl->glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
        gl->glDisable(GL_STENCIL_TEST);
    }
    uint32_t mask = rs[D3DRS_COLORWRITEENABLE];
    gl->glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE,
                    mask & 4 ? GL_TRUE : GL_FALSE, mask & 8 ? GL_TRUE : GL_FALSE);
    if (m_polygonMode) {
        uint32_t fill = rs[D3DRS_FILLMODE];
        m_polygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT       ? GL_POINT
                                         : fill == D3DFILL_WIREFRAME ? GL_LINE
                                                                     : GL_FILL);
    }
    gl->glActiveTexture(GL_TEXTURE0);
    uint32_t textureName = m_texture ? m_texture->GLName() : 0;
    gl->glBindTexture(GL_TEXTURE_2D, textureName);
    if (textureName) {
        const auto& samp = m_states.samp;
        bool mips = m_texture->LevelCount() > 1 && samp[D3DSAMP_MIPFILTER] != D3DTEXF_NONE;
        bool linearMin = samp[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        GLenum minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
        if (mips)
            minFilter = samp[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR
                            ? (linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR)
                            : (linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                            samp[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(AddressMode(samp[D3DSAMP_ADDRESSU])));
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(AddressMode(samp[D3DSAMP_ADDRESSV])));
        if (m_caps.MaxAnisotropy > 1)
            gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(EffectiveAnisotropy()));
    }
    if (transformed) return;
    if (m_effect) {
        m_effect->ApplyForDraw(float(m_renderTarget->Width()), float(m_renderTarget->Height()));
        return;
    }
    if (!StageIsScreenDefault()) return; // the caller draws with a generated program
    if (!rs[D3DRS_ALPHATESTENABLE]) {
        const TShortProgram& program = !textureName                     ? m_colorProgram
                                       : white && m_textureProgram.Name ? m_textureProgram
                                                                        : m_texturedProgram;
        if (program.Name) {
            gl->glUseProgram(program.Name);
            gl->glUniform2f(program.TargetSize, float(m_renderTarget->Width()),
                            float(m_renderTarget->Height()));
            gl->glUniform1i(program.Tex, 0); // location -1 (the colour program has no texture): ignored
            return;
        }
    }
    gl->glUseProgram(m_program);
    gl->glUniform2f(m_loc.targetSize, float(m_renderTarget->Width()), float(m_renderTarget->Height()));
    gl->glUniform1i(m_loc.tex, 0);
    gl->glUniform1i(m_loc.useTexture, textureName ? 1 : 0);
    gl->glUniform1i(m_loc.alphaTest, rs[D3DRS_ALPHATESTENABLE] ? 1 : 0);
    gl->glUniform1i(m_loc.alphaFunc, GLint(rs[D3DRS_ALPHAFUNC]));
    gl->glUniform1f(m_loc.alphaRef, float(rs[D3DRS_ALPHAREF] & 0xFF));
}

HRESULT TQZGLDevice::Draw(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t vertexCount,
                          uint32_t stride, const void* indices, uint32_t indexSize, uint32_t indexCount) {
    const uint32_t fvf = m_states.fvf ? m_states.fvf : D3DFVF_SCREENVERTEX;
    const uint32_t vertexSize = FVFVertexSize(fvf);
    if (!vertices || vertexSize == 0 || stride < vertexSize || vertexCount == 0) return D3DERR_INVALIDCALL;
    if (TestCooperativeLevel() != D3D_OK) return D3DERR_DEVICELOST;
    if (!BindDrawTarget()) return D3DERR_INVALIDCALL;
    const bool transformed = fvf != D3DFVF_SCREENVERTEX;
    if (transformed || (!m_effect && !StageIsScreenDefault()))
        return DrawGenerated(type, primitiveCount, vertices, vertexCount, stride, indices, indexSize,
                             indexCount, transformed);
    // A texture modulated by opaque white is the texture itself.
    bool white = true;
    for (uint32_t i = 0; i < vertexCount && white; ++i)
        white = reinterpret_cast<const TQZScreenVertex*>(static_cast<const uint8_t*>(vertices) +
                                                         size_t(i) * stride)
                    ->color == 0xFFFFFFFFu;
    ApplyStates(white);
    auto* gl = m_gl;
    gl->glBindVertexArray(m_vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(vertexCount) * stride), vertices, GL_STREAM_DRAW);
    gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(0));
    gl->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), reinterpret_cast<void*>(16));
    gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(20));
    if (indices) {
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ebo);
        gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(indexCount) * indexSize), indices,
                         GL_STREAM_DRAW);
        gl->glDrawElements(PrimitiveMode(type), GLsizei(indexCount),
                           indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
    } else {
        gl->glDrawArrays(PrimitiveMode(type), 0, GLsizei(vertexCount));
    }
    m_drawnPrimitives += primitiveCount;
    ++m_drawCalls;
    return D3D_OK;
}

HRESULT TQZGLDevice::DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices,
                                     uint32_t stride) {
    uint32_t count = VertexCount(type, primitiveCount);
    if (count == 0 || primitiveCount == 0) return D3DERR_INVALIDCALL;
    return Draw(type, primitiveCount, vertices, count, stride, nullptr, 0, 0);
}

namespace {
// True when every index lies in [low, high): the smallest and largest are found without an early exit, so the
// loop vectorises (a map draw checks a million indices).
template <typename T> bool IndicesWithin(const void* indices, uint32_t count, uint64_t low, uint64_t high) {
    const T* p = static_cast<const T*>(indices);
    T smallest = p[0], largest = p[0];
    for (uint32_t i = 1; i < count; ++i) {
        smallest = std::min(smallest, p[i]);
        largest = std::max(largest, p[i]);
    }
    return smallest >= low && largest < high;
}
} // namespace

HRESULT TQZGLDevice::DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                            uint32_t primitiveCount, const void* indices,
                                            uint32_t indexFormat, const void* vertices, uint32_t stride) {
    uint32_t indexCount = VertexCount(type, primitiveCount);
    if (indexCount == 0 || primitiveCount == 0 || !indices || vertexCount == 0) return D3DERR_INVALIDCALL;
    if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    uint64_t limit = uint64_t(minIndex) + vertexCount;
    if (limit > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    const uint32_t indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    bool within = indexSize == 4 ? IndicesWithin<uint32_t>(indices, indexCount, minIndex, limit)
                                 : IndicesWithin<uint16_t>(indices, indexCount, minIndex, limit);
    if (!within) return D3DERR_INVALIDCALL;
    return Draw(type, primitiveCount, vertices, uint32_t(limit), stride, indices, indexSize, indexCount);
}

namespace {
// Sets the alpha byte of a row of B, G, R, A pixels: the rows just read back are still in the cache, so this
// costs little more than a pass over them when done sixteen bytes at a time.
void SetAlphaOpaque(uint8_t* row, uint32_t pixels) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; x + 4 <= pixels; x += 4) {
        auto* at = reinterpret_cast<__m128i*>(row + size_t(x) * 4);
        _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), alpha));
    }
#endif
    for (; x < pixels; ++x)
        row[size_t(x) * 4 + 3] = 0xFF;
}
} // namespace

QImage TQZGLDevice::ReadSurface(const TQZGLSurfacePtr& surface) {
    if (!surface || surface->IsDepth() || !surface->ColorName()) return {};
    uint32_t storageWidth = surface->Format() == D3DFMT_YUY2 ? (surface->Width() + 1) / 2 : surface->Width();
    QImage image(int(storageWidth), int(surface->Height()), QImage::Format_ARGB32);
    if (image.isNull() || !ReadSurfaceRows(surface, image.bits(), int32_t(image.bytesPerLine()))) return {};
    return image;
}

bool TQZGLDevice::ReadSurfaceRows(const TQZGLSurfacePtr& surface, uint8_t* dest, int32_t stride,
                                  bool opaque) {
    if (!surface || surface->IsDepth() || !surface->ColorName() || !dest) return false;
    const uint32_t storageWidth =
        surface->Format() == D3DFMT_YUY2 ? (surface->Width() + 1) / 2 : surface->Width();
    const uint32_t height = surface->Height();
    if (storageWidth == 0 || height == 0 || stride % 4 != 0 || uint32_t(stride) < storageWidth * 4)
        return false;
    if (!MakeCurrent()) return false;
    // The rows land in place: the texture's own BGRA order needs no conversion on the way.
    m_gl->glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    ReadColor(surface->ColorName(), surface->Level(), storageWidth, height, dest);
    m_gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (opaque && surface->Format() == D3DFMT_X8R8G8B8)
        for (uint32_t y = 0; y < height; ++y)
            SetAlphaOpaque(dest + size_t(y) * size_t(stride), storageWidth);
    return true;
}
