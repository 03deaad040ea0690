// The device's resources: textures with their levels, surfaces and swap chains.
#include <QOpenGLExtraFunctions>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLDevicePrivate.h"

using namespace qzgl;
using namespace qzgldevice;

namespace {

// Halves once per level, rounding down but stopping at 1, so a 64x4 texture is 4x1 at level 4 and
// never gets a side of 0.
uint32_t LevelSize(uint32_t size, uint32_t level) {
    return std::max<uint32_t>(1, size >> level);
}

// Counts levels until the longer side is down to 1: 640x480 runs 640, 320, 160, 80, 40, 20, 10, 5,
// 2, 1 and gives 10. A size of 0 still gives one level.
uint32_t FullChain(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    for (uint32_t size = std::max(width, height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Resources

TQZGLResource::TQZGLResource(TQZGLDevice* device, uint32_t pool) : m_device(device), m_pool(pool) {
    if (m_device) m_device->Register(this);
}

// Runs after the derived destructor, so a texture or surface is still registered while it deletes
// its GL objects.
TQZGLResource::~TQZGLResource() {
    if (m_device) m_device->Unregister(this);
}

TQZGLTexture::TQZGLTexture(TQZGLDevice* device, uint32_t width, uint32_t height, uint32_t levels,
                           uint32_t usage, uint32_t format, uint32_t pool)
    : TQZGLResource(device, pool), m_width(width), m_height(height), m_usage(usage), m_format(format) {
    uint32_t full = FullChain(width, height);
    // 0 levels asks for the full chain, and a larger count than the chain has is cut to it.
    m_levels.resize(levels == 0 ? full : std::min(levels, full));
    // Outside the default pool each level keeps a zeroed copy in memory, which Allocate uploads
    // now and again after a restore. It must exist before Allocate runs.
    if (pool != D3DPOOL_DEFAULT)
        for (uint32_t i = 0; i < m_levels.size(); ++i)
            m_levels[i].cpu.assign(size_t(StorageWidth(i)) * 4 * LevelHeight(i), 0);
    Allocate();
}

TQZGLTexture::~TQZGLTexture() {
    if (m_device && m_name && m_device->MakeCurrent()) {
        m_device->GL()->glDeleteTextures(1, &m_name);
        // GL may give a deleted name to the next texture, so the remembered attachment is set to a
        // value that will not match it by accident.
        m_device->m_attachedColor = ~0u;
    }
}

uint32_t TQZGLTexture::LevelWidth(uint32_t level) const {
    return LevelSize(m_width, level);
}
uint32_t TQZGLTexture::LevelHeight(uint32_t level) const {
    return LevelSize(m_height, level);
}
// A YUY2 texel of four bytes holds two pixels, so an odd width rounds up: 5 pixels take 3 texels.
// Buffer sizes and pitches here come from this width, not from LevelWidth.
uint32_t TQZGLTexture::StorageWidth(uint32_t level) const {
    uint32_t w = LevelWidth(level);
    return m_format == D3DFMT_YUY2 ? (w + 1) / 2 : w;
}

// Takes a new name without deleting the one in m_name, so DropNames has to come before a Restore.
// Levels with a copy in memory get their contents back; the others start with undefined contents.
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
    // GL expects levels up to 1000 by default; a chain shorter than the full one would count as
    // incomplete under a mipmapping filter.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(m_levels.size() - 1));
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Formats without alpha read as opaque, as Direct3D reads X8R8G8B8.
    if (m_format == D3DFMT_X8R8G8B8) gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
}

// Replaces a whole level from rows packed at StorageWidth * 4 bytes. Without a name or a context
// it does nothing, and a managed level's copy then waits for Allocate.
void TQZGLTexture::Upload(uint32_t level, const uint8_t* bits) {
    if (!m_device || !m_name || !m_device->MakeCurrent()) return;
    auto* gl = m_device->GL();
    gl->glBindTexture(GL_TEXTURE_2D, m_name);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(StorageWidth(level)),
                        GLsizei(LevelHeight(level)), GL_BGRA, GL_UNSIGNED_BYTE, bits);
}

// A managed level hands out its kept copy without asking GL; a default-pool level is read back
// first. The pointer holds until UnlockRect, a second lock of the same level fails, and a failed
// call leaves the result cleared.
HRESULT TQZGLTexture::LockRect(uint32_t level, TQZLockedRect& locked) {
    locked = {};
    if (level >= m_levels.size() || m_levels[level].locked || !m_device) return D3DERR_INVALIDCALL;
    Level& l = m_levels[level];
    if (m_pool == D3DPOOL_DEFAULT) {
        // Zeroed first because ReadColor returns without writing when no context can be made
        // current.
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
    // The swap frees the memory, which clear() would not, and it must follow the upload that reads
    // it. An empty copy is also how Allocate and WriteRect recognise a level that keeps none.
    if (m_pool == D3DPOOL_DEFAULT) std::vector<uint8_t>().swap(l.cpu);
    return D3D_OK;
}

// Each row copies the shorter of the two pitches: with 400 bytes a row in the level and a pitch of
// 256, the last 144 bytes keep what the lock returned.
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

// The rectangle is counted in storage texels, so for YUY2 one step in x is two pixels. The rows of
// bits are packed at width * 4 bytes, and nothing is read back, unlike WriteLevel.
HRESULT TQZGLTexture::WriteRect(uint32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                const uint8_t* bits) {
    // Subtracting instead of adding keeps the test from wrapping: with x = 8 and a width of
    // 0xFFFFFFFC the sum would be 4 and pass.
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
    // Needs GL_UNPACK_ROW_LENGTH at 0, so that GL steps by width from row to row; WriteRows sets
    // it back for this reason.
    gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(x), GLint(y), GLsizei(width), GLsizei(height),
                        GL_BGRA, GL_UNSIGNED_BYTE, bits);
    return D3D_OK;
}

// Forgets the name without deleting it. The destructor then finds 0 and leaves GL alone, and
// Restore can allocate afresh.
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

// A view of one texture level: it allocates nothing and keeps the texture alive through m_parent.
// The other initialisers read the texture before it is moved, so m_parent has to stay declared
// after the members they set.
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
    // Depth lives in a renderbuffer, which cannot be sampled and has no colour name; LockRect and
    // WriteRows refuse this kind.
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

// Asks the texture each time, so a level's surface follows the new name its texture gets in a
// restore.
uint32_t TQZGLSurface::ColorName() const {
    return m_parent ? m_parent->GLName() : m_colorName;
}

HRESULT TQZGLSurface::LockRect(TQZLockedRect& locked) {
    locked = {};
    if (m_kind == skDepthStencil || m_locked || !m_device) return D3DERR_INVALIDCALL;
    // The texture holds the lock itself, so two surfaces of the same level cannot both be locked.
    if (m_parent) {
        HRESULT hr = m_parent->LockRect(m_level, locked);
        m_locked = Succeeded(hr);
        return hr;
    }
    // A surface with its own storage keeps no lasting copy, so every lock reads the whole picture
    // back from GL.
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
    // The buffer goes even when the upload was skipped, so pointers from LockRect end here in
    // either case.
    std::vector<uint8_t>().swap(m_lockBuffer);
    return D3D_OK;
}

// Writes from the top left corner and cuts rows and texels to the surface. rowSize is the source's
// pitch in bytes and must be a multiple of 4, as GL counts row lengths in texels: 2000 bytes onto
// 480 texels gives a row length of 500 and 480 texels written.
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
    // The row length is context state, and the other uploads expect packed rows; left set, it
    // would skew them.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Otherwise the next lock or restore of the level would bring the old picture back.
    if (m_parent && m_parent->Pool() != D3DPOOL_DEFAULT) {
        // Keep the managed copy in step.
        TQZGLTexture::Level& copy = m_parent->m_levels[level];
        for (int y = 0; y < count; ++y)
            std::memcpy(copy.cpu.data() + size_t(y) * storageWidth * 4, data + size_t(y) * size_t(rowSize),
                        size_t(texels) * 4);
    }
    return D3D_OK;
}

// A texture level's surface has no names of its own to lose; its texture drops the shared one.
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
    // Without a window from the caller the one in the parameters is used. If that is null too,
    // PresentSurface shows nothing and still returns D3D_OK while the device has its context.
    QWindow* window = destWindow ? destWindow : static_cast<QWindow*>(m_params.DeviceWindow);
    return m_device->PresentSurface(m_backBuffer, source, dest, window);
}
