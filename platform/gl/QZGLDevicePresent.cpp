// The device's copies, read-back and presents: StretchRect with its YUY2 conversion, surfaces read into
// memory, and pictures presented into windows.
#include <QCoreApplication>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <QWindow>
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLDevicePrivate.h"

using namespace qzgl;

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

HRESULT TQZGLDevice::CopyTarget(const TQZGLSurfacePtr& sourceColor, const TQZGLSurfacePtr& sourceDepth,
                                const TQZGLSurfacePtr& destColor, const TQZGLSurfacePtr& destDepth,
                                const TQZRect& r) {
    const auto colour = [](const TQZGLSurfacePtr& surface) {
        return surface && !surface->IsDepth() && surface->Format() != D3DFMT_YUY2 && surface->ColorName();
    };
    if (!colour(sourceColor) || !colour(destColor)) return D3DERR_INVALIDCALL;
    const bool depth = sourceDepth && destDepth;
    if (depth && (!sourceDepth->IsDepth() || !destDepth->IsDepth() || !sourceDepth->DepthName() ||
                  !destDepth->DepthName()))
        return D3DERR_INVALIDCALL;
    const auto inside = [&r](const TQZGLSurfacePtr& surface) {
        return !surface || (r.Left >= 0 && r.Top >= 0 && r.Right > r.Left && r.Bottom > r.Top &&
                            r.Right <= int32_t(surface->Width()) && r.Bottom <= int32_t(surface->Height()));
    };
    if (!inside(sourceColor) || !inside(destColor) || (depth && (!inside(sourceDepth) || !inside(destDepth))))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_INVALIDCALL;
    auto* gl = m_gl;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               sourceColor->ColorName(), GLint(sourceColor->Level()));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_copyFbo);
    gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               destColor->ColorName(), GLint(destColor->Level()));
    if (depth) {
        gl->glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      sourceDepth->DepthName());
        gl->glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      destDepth->DepthName());
    }
    HRESULT result = D3D_OK;
    if (gl->glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
        gl->glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        result = D3DERR_INVALIDCALL;
    } else {
        // The write masks and the scissor are the draws' own: the copy takes every bit of the rectangle.
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glDepthMask(GL_TRUE);
        gl->glStencilMask(0xFF);
        gl->glBlitFramebuffer(r.Left, r.Top, r.Right, r.Bottom, r.Left, r.Top, r.Right, r.Bottom,
                              GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0),
                              GL_NEAREST);
    }
    if (depth) {
        gl->glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        gl->glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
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
    // A window's back buffer keeps nothing from one swap to the next (a new buffer may come back black): a
    // present of one part of the picture onto the same place (a pane) copies all of the picture that the
    // window shows, so that the rest of the window is not left black or stale.
    if (s.Left == d.Left && s.Top == d.Top && s.Right == d.Right && s.Bottom == d.Bottom) {
        s = {0, 0, std::min(int32_t(surface->Width()), int32_t(windowWidth)),
             std::min(int32_t(surface->Height()), int32_t(windowHeight))};
        d = s;
    }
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
