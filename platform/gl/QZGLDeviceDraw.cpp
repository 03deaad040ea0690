// The device's render states and draws: the states applied to OpenGL for a draw, streamed vertices and
// indices, the draw target and clears.
#include <QOpenGLExtraFunctions>
#include <algorithm>
#include <memory>

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLDevicePrivate.h"
#include "platform/gl/QZGLEffect.h"

using namespace qzgl;

namespace {

// Translates Direct3D 9 style states and draw calls into OpenGL. Setters mostly record values,
// which reach OpenGL at the next draw. The primitive entry points turn a primitive count into a
// vertex or index count and pass it to Draw, which checks the input, binds the target and either
// hands over to DrawGenerated or applies the states, uploads the caller's memory and draws.
// BindDrawTarget must succeed first, because ApplyStates reads the render target unchecked. Clear
// shares that binding and changes masks and scissor that the next ApplyStates sets again where
// they matter.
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

// GL_ONE serves both D3DBLEND_ONE and values without a case of their own.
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

// The SAT operations stop at the ends of the range and map to GL_INCR and GL_DECR; the plain ones
// wrap around and need the _WRAP forms.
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

// Border addressing is drawn as clamping, so coordinates outside the texture repeat its edge
// texels and no border colour is used.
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

// Triangle lists share the default with unknown types; the primitive entry points have already
// refused the unknown ones, because VertexCount gives 0 for them.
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

} // namespace

// Attaches the current target and depth surface to the one draw framebuffer and returns false when
// nothing can be drawn. The attached names are remembered, so code that changes this framebuffer's
// attachments elsewhere must keep m_attachedColor, m_attachedLevel and m_attachedDepth in step.
bool TQZGLDevice::BindDrawTarget() {
    if (!m_renderTarget || !m_renderTarget->ColorName() || !MakeCurrent()) return false;
    // The device's own depth surface covers every target it serves with depth: a swap chain larger than the
    // back buffer gets a larger one (OpenGL would otherwise draw only where both overlap). It grows when it
    // is used, so a large target drawn without depth costs none.
    if (m_autoDepth && m_depthStencil == m_autoDepth &&
        (m_renderTarget->Width() > m_autoDepth->Width() ||
         m_renderTarget->Height() > m_autoDepth->Height())) {
        // Each side takes the larger of the two sizes, so the surface never shrinks: a 1024x768
        // depth surface and a 1280x600 target give 1280x768.
        auto depth = std::make_shared<TQZGLSurface>(
            this, skDepthStencil, std::max(m_renderTarget->Width(), m_autoDepth->Width()),
            std::max(m_renderTarget->Height(), m_autoDepth->Height()), D3DFMT_D24S8, D3DPOOL_DEFAULT);
        depth->m_deviceOwned = true;
        // Both pointers change together, so the identity test above still recognises the device's
        // own surface next time. If no depth name was created, the old surface stays in use.
        if (depth->DepthName()) m_autoDepth = m_depthStencil = depth;
    }
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, m_drawFbo);
    uint32_t color = m_renderTarget->ColorName();
    uint32_t depth = m_depthStencil ? m_depthStencil->DepthName() : 0;
    // The level is compared as well as the name, since two mip levels of one texture share a name
    // but are different targets.
    if (color != m_attachedColor || m_renderTarget->Level() != m_attachedLevel) {
        m_gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color,
                                     GLint(m_renderTarget->Level()));
        m_attachedColor = color;
        m_attachedLevel = m_renderTarget->Level();
    }
    // A depth name of 0 detaches the previous depth surface, which would otherwise stay attached
    // to a target drawn without depth.
    if (depth != m_attachedDepth) {
        m_gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        m_attachedDepth = depth;
    }
    return m_gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Clears the chosen buffers inside the viewport only. Depth and stencil flags are dropped when
// there is no depth surface, and the call still succeeds.
HRESULT TQZGLDevice::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) {
    if (!BindDrawTarget()) return D3DERR_INVALIDCALL;
    auto* gl = m_gl;
    const TQZViewport& vp = m_viewport;
    // glClear ignores the OpenGL viewport but obeys the scissor, so the scissor is what limits the
    // clear to the viewport rectangle.
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        // glClear also obeys the write masks, so a mask left by an earlier draw would keep
        // channels, depth or stencil bits from being cleared. Each branch opens its own mask
        // first.
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The colour is packed as ARGB: 0x80FF0000 gives red 1.0, green and blue 0 and alpha
        // 128/255, about 0.5.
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

// Only records the value; ApplyStates reads it at the next draw, so setting a state several times
// between draws costs no OpenGL calls.
HRESULT TQZGLDevice::SetRenderState(uint32_t state, uint32_t value) {
    if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    m_states.rs[state] = value;
    return D3D_OK;
}

uint32_t TQZGLDevice::GetRenderState(uint32_t state) const {
    return state < D3DRS_COUNT ? m_states.rs[state] : 0;
}

// Only stage 0 exists here; other stages are refused, and GetSamplerState reads them as 0.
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

// The rectangle must lie within the current target, so a target has to be set first. On a target
// 800 wide, X 700 with Width 100 fits and Width 101 is refused, leaving the old viewport in place.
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

// The copy holds render states, sampler states and the vertex format. Texture, viewport, render
// target and depth surface are separate members, so RestoreStates does not bring them back.
TQZGLStates TQZGLDevice::SaveStates() const {
    return m_states;
}
void TQZGLDevice::RestoreStates(const TQZGLStates& states) {
    m_states = states;
}

// Sets the OpenGL state for one draw from the recorded values, then selects a program unless the
// caller has to. The white flag says that every vertex colour is opaque white, and transformed
// that the vertices still need mapping into the viewport.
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
    // Screen vertices use the whole target as their OpenGL viewport, so the scissor alone keeps
    // them inside the device's viewport. Y is passed unflipped because rows grow downwards here.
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
    // One renderbuffer serves both depth and stencil, so its absence turns both tests off whatever
    // the states ask for.
    bool hasDepth = m_depthStencil && m_depthStencil->DepthName();
    if (rs[D3DRS_ZENABLE] && hasDepth) {
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
        gl->glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        // OpenGL writes no depth while the depth test is disabled, so the depth mask needs no
        // change here.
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
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: a mask of 7 writes the colour and
    // leaves the target's alpha untouched.
    gl->glColorMask(mask & 1 ? GL_TRUE : GL_FALSE, mask & 2 ? GL_TRUE : GL_FALSE,
                    mask & 4 ? GL_TRUE : GL_FALSE, mask & 8 ? GL_TRUE : GL_FALSE);
    // The function pointer may be null, in which case the fill mode has no effect.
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
        // A mipmapping filter is chosen only when there are further levels to read; otherwise the
        // plain filter samples the base level.
        bool mips = m_texture->LevelCount() > 1 && samp[D3DSAMP_MIPFILTER] != D3DTEXF_NONE;
        // Comparing with >= lets the anisotropic filter, which ranks above linear, count as linear
        // too.
        bool linearMin = samp[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        GLenum minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
        if (mips)
            minFilter = samp[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR
                            ? (linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR)
                            : (linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
        // These parameters belong to the texture object, not to the stage, so they are set at each
        // draw: the same texture may have been drawn last with other sampler states.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                            samp[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(AddressMode(samp[D3DSAMP_ADDRESSU])));
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(AddressMode(samp[D3DSAMP_ADDRESSV])));
        if (m_caps.MaxAnisotropy > 1)
            gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(EffectiveAnisotropy()));
    }
    // The program for transformed vertices is left to the caller, as this function sets up only
    // programs for screen vertices.
    if (transformed) return;
    // An active effect takes precedence over the built-in programs, and the alpha test uniforms
    // below are then not set.
    if (m_effect) {
        m_effect->ApplyForDraw(float(m_renderTarget->Width()), float(m_renderTarget->Height()));
        return;
    }
    if (!StageIsScreenDefault()) return; // the caller draws with a generated program
    if (!rs[D3DRS_ALPHATESTENABLE]) {
        // Without an alpha test a short program is enough: colour only when no texture is bound,
        // texture only when all vertices are white, else texture times colour. If the chosen one
        // has no name, the general program below does the work.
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
    // The general program chooses its behaviour through uniforms. It must be made current first,
    // because glUniform calls act on the current program.
    gl->glUseProgram(m_program);
    gl->glUniform2f(m_loc.targetSize, float(m_renderTarget->Width()), float(m_renderTarget->Height()));
    gl->glUniform1i(m_loc.tex, 0);
    gl->glUniform1i(m_loc.useTexture, textureName ? 1 : 0);
    gl->glUniform1i(m_loc.alphaTest, rs[D3DRS_ALPHATESTENABLE] ? 1 : 0);
    gl->glUniform1i(m_loc.alphaFunc, GLint(rs[D3DRS_ALPHAFUNC]));
    // Only the low byte counts, and it is passed on the 0 to 255 scale: 0x80 arrives as 128.0, not
    // 0.5.
    gl->glUniform1f(m_loc.alphaRef, float(rs[D3DRS_ALPHAREF] & 0xFF));
}

// Common path of both primitive calls. The vertices start at index 0 and vertexCount covers all
// that the draw may reach; null indices mean a plain array draw.
HRESULT TQZGLDevice::Draw(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t vertexCount,
                          uint32_t stride, const void* indices, uint32_t indexSize, uint32_t indexCount) {
    // A format of 0 stands for the screen vertex layout.
    const uint32_t fvf = m_states.fvf ? m_states.fvf : D3DFVF_SCREENVERTEX;
    const uint32_t vertexSize = FVFVertexSize(fvf);
    // A stride larger than the vertex is allowed and skips the extra bytes; a smaller one would
    // make neighbouring vertices overlap.
    if (!vertices || vertexSize == 0 || stride < vertexSize || vertexCount == 0) return D3DERR_INVALIDCALL;
    if (TestCooperativeLevel() != D3D_OK) return D3DERR_DEVICELOST;
    if (!BindDrawTarget()) return D3DERR_INVALIDCALL;
    const bool transformed = fvf != D3DFVF_SCREENVERTEX;
    if (transformed || (!m_effect && !StageIsScreenDefault()))
        return DrawGenerated(type, primitiveCount, vertices, vertexCount, stride, indices, indexSize,
                             indexCount, transformed);
    // A texture modulated by opaque white is the texture itself.
    bool white = true;
    // Stops at the first vertex that is not opaque white. An indexed draw also tests vertices
    // below its lowest index; a coloured one there only loses the shortcut.
    for (uint32_t i = 0; i < vertexCount && white; ++i)
        white = reinterpret_cast<const TQZScreenVertex*>(static_cast<const uint8_t*>(vertices) +
                                                         size_t(i) * stride)
                    ->color == 0xFFFFFFFFu;
    ApplyStates(white);
    auto* gl = m_gl;
    // The vertex array comes first because it records the attribute pointers and the index buffer
    // binding made below.
    gl->glBindVertexArray(m_vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    // glBufferData copies the caller's memory before returning and gives the buffer new storage,
    // so the driver need not wait for an earlier draw that still reads the old data.
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(vertexCount) * stride), vertices, GL_STREAM_DRAW);
    gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(0));
    // The layout is four position floats at 0, four colour bytes at 16 and two texture coordinates
    // at 20, 28 bytes in all. Colour bytes are normalised, so 255 reaches the shader as 1.0.
    gl->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), reinterpret_cast<void*>(16));
    gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(20));
    if (indices) {
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ebo);
        gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(indexCount) * indexSize), indices,
                         GL_STREAM_DRAW);
        // With an index buffer bound, the last argument is an offset into it, so nullptr means its
        // start.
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
    // The primitive count is tested separately because strips and fans give a nonzero vertex count
    // even for none: zero triangles in a strip yield 2.
    if (count == 0 || primitiveCount == 0) return D3DERR_INVALIDCALL;
    return Draw(type, primitiveCount, vertices, count, stride, nullptr, 0, 0);
}

namespace {
// True when every index lies in [low, high): the smallest and largest are found without an early exit, so the
// loop vectorises (a map draw checks a million indices).
template <typename T> bool IndicesWithin(const void* indices, uint32_t count, uint64_t low, uint64_t high) {
    // The first index is read before the loop, so count must be at least 1; the caller refuses an
    // empty draw beforehand.
    const T* p = static_cast<const T*>(indices);
    T smallest = p[0], largest = p[0];
    for (uint32_t i = 1; i < count; ++i) {
        smallest = std::min(smallest, p[i]);
        largest = std::max(largest, p[i]);
    }
    return smallest >= low && largest < high;
}
} // namespace

// Checks every index against the declared range before drawing, so that none points past the
// vertices that Draw uploads.
HRESULT TQZGLDevice::DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                            uint32_t primitiveCount, const void* indices,
                                            uint32_t indexFormat, const void* vertices, uint32_t stride) {
    uint32_t indexCount = VertexCount(type, primitiveCount);
    if (indexCount == 0 || primitiveCount == 0 || !indices || vertexCount == 0) return D3DERR_INVALIDCALL;
    if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    // Added in 64 bits so the sum cannot wrap: 0xFFFFFFFF plus 2 would become 1 in 32 bits and
    // pass the test below.
    uint64_t limit = uint64_t(minIndex) + vertexCount;
    if (limit > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;
    const uint32_t indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    bool within = indexSize == 4 ? IndicesWithin<uint32_t>(indices, indexCount, minIndex, limit)
                                 : IndicesWithin<uint16_t>(indices, indexCount, minIndex, limit);
    if (!within) return D3DERR_INVALIDCALL;
    // Indices count from vertex 0, not from minIndex, so the upload runs up to the limit. With
    // minIndex 100 and 50 vertices, indices 100 to 149 are accepted and 150 vertices are uploaded.
    return Draw(type, primitiveCount, vertices, uint32_t(limit), stride, indices, indexSize, indexCount);
}
