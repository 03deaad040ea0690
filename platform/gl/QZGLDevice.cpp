/*
 * Creates, resets and tears down an OpenGL 3.3 device that answers with Direct3D 9 result codes,
 * and makes its textures, surfaces and swap chains. Create runs CreateContext, CreateOwnBuffers
 * and SetDefaultStates in that order; Reset repeats the last two, and the first as well when the
 * context was lost. The registered resources in m_resources tie these paths together: they are
 * counted before a reset, told to forget their GL names when the context goes, and restored once a
 * new one exists. The factory methods check their arguments first, then make the context current,
 * then build the object.
 */
#include "platform/gl/QZGLDevice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gl/QZGLEffect.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

#include "platform/gl/QZGLDevicePrivate.h"

using namespace qzgl;
using namespace qzgldevice;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the GL vendor library and its driver stay loaded to the process's end. The vendor
// dispatch unloads them when the display closes, and the allocations their globals held then look leaked to
// the leak checker, which cannot tell whose they were (nor be told: the module is gone).
void KeepGLDriversLoaded() {
    // Collects the names of the matching libraries first, then opens each again by name.
    // RTLD_NOLOAD loads nothing new, so the call must come after the context has pulled the
    // drivers in; RTLD_NODELETE is what pins them.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("libGLX_") != std::string::npos || name.find("_dri.so") != std::string::npos)
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            // Zero tells dl_iterate_phdr to go on to the next module; another value would end the
            // search at the first one.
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

constexpr GLenum kGpuMemoryInfoAvailableNvx = 0x9049;
constexpr GLenum kTextureFreeMemoryAti = 0x87FC;
constexpr int kGlxRendererVideoMemoryMesa = 0x8187;

// The same three formats for which FormatPixelSize gives a size. CreateRenderTarget does not use
// this test, since it refuses YUY2.
bool IsColorFormat(uint32_t format) {
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_YUY2;
}

using ResetStatusProc = GLenum (*)();
using QueryRendererIntegerProc = int (*)(int, unsigned int*);

} // namespace

std::string qzgl::ResultName(HRESULT hr) {
    // The cast makes the value unsigned, so a failure code with its top bit set matches the 0x8...
    // labels. An unknown code gives an empty string, which the caller has to handle.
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
        // YUY2 packs two pixels into four bytes, so a row of 640 pixels takes 1280 bytes.
        return 2;
    default:
        // Depth formats end up here too: zero means there is no colour pixel size, so check it
        // before dividing by it.
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Device

TQZGLDevice::TQZGLDevice(QScreen* screen, const TQZPresentParameters& params)
    : m_screen(screen), m_params(params) {}

HRESULT TQZGLDevice::Create(QScreen* screen, const TQZPresentParameters& params,
                            std::unique_ptr<TQZGLDevice>& device, std::string& errorText) {
    // Cleared first, so every failure below leaves the caller with an empty pointer. The half-made
    // device is held by a local unique_ptr, whose destructor copes with a missing context.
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
    // Needs m_params, because the depth test starts on only when an automatic depth buffer was
    // asked for.
    made->SetDefaultStates();
    device = std::move(made);
    return D3D_OK;
}

TQZGLDevice::~TQZGLDevice() {
    // The device drops its own references while the context still exists. Whatever remains
    // registered afterwards is held by someone else and is detached in the loop, before
    // DestroyContext takes the names away.
    m_effect = nullptr;
    m_texture.reset();
    m_renderTarget.reset();
    m_depthStencil.reset();
    m_backBuffer.reset();
    m_autoDepth.reset();
    // Objects still held elsewhere outlive the device: they forget it and their GL names.
    for (TQZGLResource* resource : m_resources) {
        resource->DropNames();
        // Device() of a survivor is null from here on, so it no longer points at freed memory.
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
    // Asks the driver to report resets. It may decline, so m_robust is read below from the format
    // granted, not from this request.
    format.setOption(QSurfaceFormat::ResetNotification);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    // Interval 0 makes a buffer swap return without waiting for the vertical retrace.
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
    // Major times 100 plus minor orders versions correctly: 3.3 gives 303 and passes, 3.2 gives
    // 302 and fails, 4.0 gives 400 and passes.
    if (got.majorVersion() * 100 + got.minorVersion() < 303) {
        errorText = "OpenGL 3.3 is not available (" + std::to_string(got.majorVersion()) + "." +
                    std::to_string(got.minorVersion()) + ")";
        m_context.reset();
        return false;
    }
    m_surface = std::make_unique<QOffscreenSurface>(m_screen);
    // The offscreen surface takes the format the context really got, because makeCurrent needs a
    // surface compatible with the context.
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
    // Needs m_gl and a current context, so it stands after both.
    ReadCaps();
    if (!BuildPipeline(errorText)) {
        // By now some GL objects may exist, so the full teardown runs here instead of the plain
        // resets used by the earlier failures.
        DestroyContext();
        return false;
    }
    // Framebuffer contents are unknown in a new context. Values kept from an old one could equal a
    // newly issued name and make a needed attachment look already done.
    m_attachedColor = m_attachedDepth = ~0u;
    KeepGLDriversLoaded();
    return true;
}

void TQZGLDevice::DestroyContext() {
    // GL names are deleted only when the context can be made current and is not marked lost.
    // Otherwise they vanish with the context, and the code below just clears the handles.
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
        // Zero names need no test here: glDeleteBuffers and glDeleteFramebuffers ignore them.
        m_gl->glDeleteBuffers(2, buffers);
        GLuint fbos[] = {m_drawFbo, m_readFbo, m_copyFbo};
        m_gl->glDeleteFramebuffers(3, fbos);
        m_context->doneCurrent();
    }
    // Runs on both paths, so that a later CreateContext starts from empty handles and
    // HasYUY2Conversion reports false in between.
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
    // The factory methods turn a false result into D3DERR_DEVICELOST; AvailableTextureMem falls
    // back to the configured size instead.
    if (!m_context || !m_surface) return false;
    // Drawing, copies and reads all go through our framebuffer objects, so the window the last present went
    // to serves as well as the offscreen surface. Staying on it saves two surface switches a frame, which a
    // software renderer pays with a round trip to the X server each. Qt releases the context when that
    // window goes, and the offscreen surface is taken again.
    if (QOpenGLContext::currentContext() == m_context.get() && m_context->surface()) return true;
    return m_context->makeCurrent(m_surface.get());
}

// Fills m_caps from the current context by asking for strings and limits, then by building a tiny
// framebuffer to see what is really accepted. FitsTexture and CreateTexture depend on the size
// read here.
void TQZGLDevice::ReadCaps() {
    auto* gl = m_gl;
    m_caps = {};
    QSurfaceFormat format = m_context->format();
    m_caps.GLMajor = format.majorVersion();
    m_caps.GLMinor = format.minorVersion();
    m_caps.HardwareRasterization = m_caps.GLMajor * 100 + m_caps.GLMinor >= 303;
    auto text = [gl](GLenum name) {
        const GLubyte* s = gl->glGetString(name);
        // glGetString may return null on an error, and a std::string must not be built from that.
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    m_caps.Renderer = text(GL_RENDERER);
    m_caps.Vendor = text(GL_VENDOR);
    m_caps.Version = text(GL_VERSION);
    GLint size = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // Clamped because a negative value would turn into a huge unsigned limit. A limit of 0 makes
    // CreateTexture refuse every size.
    m_caps.MaxTextureWidth = m_caps.MaxTextureHeight = uint32_t(std::max(size, 0));
    // GLSL 1.30 carries what pixel shader 2.0 did, 3.30 what 3.0 did.
    std::string glsl = text(GL_SHADING_LANGUAGE_VERSION);
    int major = 0, minor = 0;
    // A string such as "3.30" gives 3 and 30, so version 330 and the result 0xFFFF0300; "1.30"
    // gives 0xFFFF0200. An unreadable string leaves both numbers at 0, and the reported shader
    // version is then 0.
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
    // Checked with colour alone first, so a card that fails only with the depth-stencil buffer
    // added still reports render-target textures while StencilBits stays 0.
    m_caps.RenderTargetTextures = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) m_caps.StencilBits = 8;
    // Unbound before the probe objects are deleted, so the context is left without a binding to
    // them.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &fbo);
    gl->glDeleteRenderbuffers(1, &depth);
    gl->glDeleteTextures(1, &texture);
}

HRESULT TQZGLDevice::CreateOwnBuffers() {
    // A window without area asks for 0 by 0; one pixel keeps the back buffer a real texture that
    // can be attached.
    uint32_t width = std::max<uint32_t>(1, m_params.BackBufferWidth);
    uint32_t height = std::max<uint32_t>(1, m_params.BackBufferHeight);
    m_backBuffer =
        std::make_shared<TQZGLSurface>(this, skRenderTarget, width, height, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT);
    // Marks the buffer as the device's own, so LiveDefaultPoolObjects leaves it out of the general
    // count and checks its holders separately.
    m_backBuffer->m_deviceOwned = true;
    if (!m_backBuffer->ColorName()) return D3DERR_OUTOFVIDEOMEMORY;
    m_autoDepth.reset();
    if (m_params.EnableAutoDepthStencil) {
        m_autoDepth = std::make_shared<TQZGLSurface>(this, skDepthStencil, width, height, D3DFMT_D24S8,
                                                     D3DPOOL_DEFAULT);
        m_autoDepth->m_deviceOwned = true;
    }
    // The render target shares the back buffer's pointer rather than copying it;
    // LiveDefaultPoolObjects allows for this second reference.
    m_renderTarget = m_backBuffer;
    m_depthStencil = m_autoDepth;
    m_viewport = {0, 0, width, height, 0, 1.0f};
    return D3D_OK;
}

void TQZGLDevice::SetDefaultStates() {
    // Clears everything first: render states not set below stay 0, which leaves features such as
    // blending, the alpha test and the stencil test switched off.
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
    // Writing the diagonal is enough for identity matrices, as the rest was cleared at the top.
    for (D3DMATRIX* m : {&m_states.world, &m_states.view, &m_states.projection, &m_states.texture0})
        for (int i = 0; i < 4; ++i)
            m->m[i][i] = 1.0f;
    for (D3DLIGHT9& light : m_states.lights) {
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 0};
        light.Direction = {0, 0, 1};
    }
    // A scene left open before a Reset is forgotten, so the next BeginScene is not refused as
    // nested.
    m_inScene = false;
}

// Without a robust context, or when it cannot be made current, the answer is "not lost": there is
// nothing to ask. The query concerns the current context, hence MakeCurrent before it.
bool TQZGLDevice::IsContextLost() {
    if (!m_context || !m_context->isValid()) return true;
    if (!m_robust || !MakeCurrent()) return false;
    auto status = reinterpret_cast<ResetStatusProc>(m_context->getProcAddress("glGetGraphicsResetStatus"));
    // The plain name belongs to OpenGL 4.5; a 3.3 context may offer the function through the ARB
    // extension instead.
    if (!status)
        status = reinterpret_cast<ResetStatusProc>(m_context->getProcAddress("glGetGraphicsResetStatusARB"));
    return status && status() != GL_NO_ERROR;
}

HRESULT TQZGLDevice::TestCooperativeLevel() {
    if (m_lostForTest) return m_lostForTest;
    // The loss is latched in m_contextLost, because the driver may go back to reporting no error
    // once its reset is over. Only Reset clears the flag.
    if (!m_contextLost && IsContextLost()) m_contextLost = true;
    return m_contextLost ? D3DERR_DEVICENOTRESET : D3D_OK;
}

int TQZGLDevice::LiveDefaultPoolObjects() const {
    int count = 0;
    for (const TQZGLResource* resource : m_resources)
        if (!resource->m_deviceOwned && resource->m_pool == D3DPOOL_DEFAULT) ++count;
    // The device's own buffers count while someone outside still holds them.
    auto heldOutside = [this](const TQZGLSurfacePtr& own) {
        // Counts the references the device itself holds. At rest the back buffer has two,
        // m_backBuffer and m_renderTarget, so inside is 2; one caller keeping the pointer from
        // GetBackBuffer makes use_count 3, and the buffer counts as live.
        long inside = (own == m_renderTarget ? 1 : 0) + (own == m_depthStencil ? 1 : 0) + 1;
        return own && own.use_count() > inside;
    };
    return count + (heldOutside(m_backBuffer) ? 1 : 0) + (heldOutside(m_autoDepth) ? 1 : 0);
}

HRESULT TQZGLDevice::Reset(const TQZPresentParameters& params) {
    if (m_resetResultForTest) return m_resetResultForTest;
    // A simulated D3DERR_DEVICELOST blocks the reset, while a simulated D3DERR_DEVICENOTRESET lets
    // it through and is cleared at the end.
    if (m_lostForTest == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
    // Bindings go before the count: a default-pool texture or target that its creator has released
    // may live on only through them, and would otherwise make the reset fail.
    m_texture.reset();
    m_effect = nullptr;
    m_renderTarget.reset();
    m_depthStencil.reset();
    if (LiveDefaultPoolObjects() > 0) return D3DERR_INVALIDCALL;
    // Stored after the refusal check, so a refused reset keeps the old parameters.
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
        // On failure m_context stays empty, which IsContextLost treats as lost, so a later reset
        // attempt comes back to this branch after TestCooperativeLevel.
        if (!CreateContext(errorText)) return D3DERR_NOTAVAILABLE;
        // Has to follow CreateContext, since the objects upload into the new context. Types that
        // do not override Restore do nothing here.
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
        // The ATI query writes four integers, so a single GLint would be overrun. The first is
        // used for both vendors and is in KiB: 2097152 gives 2 GiB.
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
        // This answer is in MiB, so the shift by 20 turns it into bytes. The function pointer is
        // null where GLX or the Mesa extension is absent.
        if (query && query(kGlxRendererVideoMemoryMesa, &mb) && mb > 0) return uint64_t(mb) << 20;
    }
    const char* setting = std::getenv("QZ_VIDEO_MEMORY_MB");
    uint64_t mb = setting ? std::strtoull(setting, nullptr, 10) : 0;
    // A missing, zero or non-numeric setting gives 0 and so the default of 256, which is 268435456
    // bytes.
    return (mb ? mb : 256) << 20;
}

HRESULT TQZGLDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                   uint32_t format, uint32_t pool, TQZGLTexturePtr& texture) {
    texture.reset();
    if (width == 0 || height == 0 || !IsColorFormat(format) || width > m_caps.MaxTextureWidth ||
        height > m_caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    // A render target's pixels are drawn on the GPU, so a managed copy in CPU memory could not
    // bring them back after a loss.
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
    // D24S8 is the one depth format accepted, which keeps depth surfaces alike, as CopyTarget
    // requires.
    if (width == 0 || height == 0 || format != D3DFMT_D24S8 || !FitsTexture(width, height))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    surface = std::make_shared<TQZGLSurface>(this, skDepthStencil, width, height, format, D3DPOOL_DEFAULT);
    return D3D_OK;
}

// The multisample and lockable arguments are unnamed and have no effect: the surface is made the
// same way whatever they say.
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
    // Each call makes a new surface object over the same texture level, so compare the parent
    // texture and level, not the pointers, to tell whether two are the same.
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
            // Surface type and format take effect when the native window is created, so they are
            // set only while handle() is still null.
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
    // The caller gets a shared reference and must release it before Reset, which otherwise refuses
    // with D3DERR_INVALIDCALL.
    surface = m_backBuffer;
    return surface ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT TQZGLDevice::SetRenderTarget(const TQZGLSurfacePtr& surface) {
    // YUY2 is refused because its storage holds two pixels in one texel, so drawing could not
    // address single pixels.
    if (!surface || surface->IsDepth() || surface->Device() != this || surface->Format() == D3DFMT_YUY2)
        return D3DERR_INVALIDCALL;
    m_renderTarget = surface;
    // As with Direct3D, a new render target resets the viewport to its whole size.
    m_viewport = {0, 0, surface->Width(), surface->Height(), 0, 1.0f};
    return D3D_OK;
}

HRESULT TQZGLDevice::SetDepthStencilSurface(const TQZGLSurfacePtr& surface) {
    // A null surface is valid and unbinds the depth buffer, unlike SetRenderTarget, which needs a
    // surface. The viewport is left alone.
    if (surface && (!surface->IsDepth() || surface->Device() != this)) return D3DERR_INVALIDCALL;
    m_depthStencil = surface;
    return D3D_OK;
}
