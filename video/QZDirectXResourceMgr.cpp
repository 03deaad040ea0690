/*
 * Makes GL resources for a device and keeps a record of each in a table, where the caller's id is
 * the index. A create call builds the resource in a local record, notes its arguments and only
 * then stores it; a release empties the slot and queues it for a later create. OnLostDevice drops
 * interfaces but keeps their records, and OnResetDevice must follow to rebuild them through
 * Recreate, so ids last across a reset. Creates and releases nest under one recursive mutex, since
 * a texture may bring surfaces of its own.
 */
#include "video/QZDirectXResourceMgr.h"

#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstring>

#include "foundation/QZDebugLog.h"
#include "foundation/QZStreams.h"
#include "video/QZDDSImage.h"
#include "video/QZDirectX.h"

using namespace qzgl;

// Does nothing for a record without a device. Device must not change between Lock and Unlock, or
// the pair would act on different locks.
void TQZDirectXRecord::Lock() {
    if (Device) Device->Lock();
}

void TQZDirectXRecord::Unlock() {
    if (Device) Device->Unlock();
}

namespace {

// Rounds up to a power of two: 300 gives 512, 256 stays 256 and 0 gives 1. The second loop test
// stops at 0x80000000, because one more shift would make result 0 and the loop would never end.
uint32_t NextPow2(uint32_t value) {
    uint32_t result = 1;
    while (result < value && result < 0x80000000u)
        result <<= 1;
    return result;
}

// Folds two cases into one null result, no wrapper and a wrapper without a GL device, so callers
// need a single test.
TQZGLDevice* GLOf(TQZDirectX* device) {
    return device ? device->GetDevice() : nullptr;
}

} // namespace

// The next smaller mip level: each texel the mean of the 2 x 2 texels it covers (edge texels repeat where a
// side is odd or already 1).
static QImage HalveLevel(const QImage& source, int width, int height) {
    // Both images are read and written as 32-bit texels, so source must already be in a 32-bit
    // format; the caller converts each picture to ARGB32 first.
    QImage out(width, height, QImage::Format_ARGB32);
    const int sw = source.width(), sh = source.height();
    for (int y = 0; y < height; ++y) {
        // Rows and columns are clamped to the last one in source. With a source one row high, y =
        // 0 asks for rows 0 and 1 and reads row 0 twice, which keeps the mean right.
        const auto* row0 = reinterpret_cast<const uint32_t*>(source.constScanLine(std::min(2 * y, sh - 1)));
        const auto* row1 =
            reinterpret_cast<const uint32_t*>(source.constScanLine(std::min(2 * y + 1, sh - 1)));
        auto* target = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
            const uint32_t texels[4] = {row0[x0], row0[x1], row1[x0], row1[x1]};
            uint32_t result = 0;
            // Each of the four 8-bit channels is averaged on its own, so the channel order does
            // not matter here.
            for (int shift = 0; shift < 32; shift += 8) {
                // Starting at 2 rounds the division by 4 to nearest: 0, 0, 1, 1 gives (2 + 2) / 4
                // = 1 rather than 0. Four times 255 gives 1022 / 4 = 255, so a channel cannot
                // spill into its neighbour.
                uint32_t sum = 2;
                for (uint32_t texel : texels)
                    sum += (texel >> shift) & 0xFF;
                result |= (sum / 4) << shift;
            }
            target[x] = result;
        }
    }
    return out;
}

// Works in three stages: decode the data to ARGB32 levels, settle size and format, then create the
// texture and fill it from the largest level down. The output is cleared first and is cleared
// again if a level cannot be written, so a half-filled texture is not handed back.
HRESULT CreateGLTextureFromPicture(TQZGLDevice* device, const void* data, size_t size, uint32_t width,
                                   uint32_t height, uint32_t mipLevels, uint32_t usage, uint32_t format,
                                   uint32_t pool, uint32_t filter, TQZGLTexturePtr& texture) {
    texture.reset();
    // The upper limit is there because loadFromData takes its length as an int.
    if (!device || !data || size == 0 || size > 0x7FFFFFFF) return D3DERR_INVALIDCALL;
    // The file's own levels (a DDS file may carry its mip chain), largest first.
    std::vector<QImage> fileLevels;
    // DDS data is recognised by its content and can yield several levels; any other picture goes
    // to Qt and yields exactly one.
    if (IsDDSData(data, size)) {
        if (!LoadDDSLevels(data, size, fileLevels)) return D3DXERR_INVALIDDATA;
    } else {
        QImage picture;
        if (!picture.loadFromData(static_cast<const uchar*>(data), int(size))) return D3DXERR_INVALIDDATA;
        fileLevels.push_back(std::move(picture));
    }
    // All levels get the same format here, before a reference to the first is taken. The copies
    // and HalveLevel below count on four bytes a texel.
    for (QImage& level : fileLevels)
        level = level.convertToFormat(QImage::Format_ARGB32);
    const QImage& picture = fileLevels.front();
    // Settles one side of the texture. For a picture 300 wide, 0 or D3DX_DEFAULT gives 512 and
    // D3DX_DEFAULT_NONPOW2 gives 300; an explicit 200 is used as it is, without rounding.
    auto pick = [](uint32_t requested, int own) {
        if (requested == 0 || requested == D3DX_DEFAULT) return NextPow2(uint32_t(own));
        if (requested == D3DX_DEFAULT_NONPOW2) return uint32_t(own);
        return requested;
    };
    uint32_t w = pick(width, picture.width()), h = pick(height, picture.height());
    if (format == D3DFMT_UNKNOWN || format == D3DX_DEFAULT) format = D3DFMT_A8R8G8B8;
    // 16-bit formats (the map's picture tiles are R5G6B5) are held with eight bits a channel.
    if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5) format = D3DFMT_X8R8G8B8;
    // The 16-bit formats with alpha widen to the 32-bit format that keeps alpha. After this
    // mapping only two formats remain, and the next test refuses everything else.
    if (format == D3DFMT_A1R5G5B5 || format == D3DFMT_A4R4G4B4) format = D3DFMT_A8R8G8B8;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    // D3DX_DEFAULT becomes 0, the count that asks CreateTexture for a full chain; other counts
    // pass through.
    uint32_t levels = mipLevels == D3DX_DEFAULT ? 0 : mipLevels;
    HRESULT hr = device->CreateTexture(w, h, levels, usage, format, pool, texture);
    if (Failed(hr)) return hr;
    // Level 0 is the picture placed or scaled; the file's next levels are taken while level 0 is the file's
    // own size, every other level is made from the one above it, so all levels show the same picture.
    const bool ownSize = w == uint32_t(picture.width()) && h == uint32_t(picture.height());
    QImage previous;
    // Runs over the levels the texture really has, not the requested count, which may be 0. The
    // order from large to small matters, since a level may be computed from previous.
    for (uint32_t level = 0; level < texture->LevelCount(); ++level) {
        const int lw = int(texture->LevelWidth(level)), lh = int(texture->LevelHeight(level));
        QImage current;
        if (level == 0 && ownSize) {
            current = picture;
        } else if (level == 0 && filter == D3DX_FILTER_NONE) {
            // The area the picture does not cover stays transparent black. A 300 x 200 picture in
            // a 512 x 256 texture fills the top left 300 x 200 texels, and a picture larger than
            // the texture is cut at the right and bottom.
            current = QImage(lw, lh, QImage::Format_ARGB32);
            current.fill(0);
            for (int y = 0; y < std::min(lh, picture.height()); ++y)
                std::memcpy(current.scanLine(y), picture.constScanLine(y),
                            size_t(std::min(lw, picture.width())) * 4);
        } else if (level == 0) {
            // Scaling may return a different pixel format, so the result is converted back before
            // it is written or halved. The picture's proportions are not kept: it is stretched to
            // fill the level.
            current = picture.scaled(lw, lh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);
        } else if (ownSize && level < fileLevels.size() && fileLevels[level].width() == lw &&
                   fileLevels[level].height() == lh) {
            // A level from the file is taken only if its size matches exactly. For a 256 x 256
            // file with levels of 256, 128 and 64, a texture of 256 x 256 uses all three and
            // computes 32 and below from the 64 level.
            current = fileLevels[level];
        } else {
            current = HalveLevel(previous, lw, lh);
        }
        // The row stride is passed along because it belongs to the image, not to the texture.
        hr = texture->WriteLevel(level, current.constBits(), int32_t(current.bytesPerLine()));
        if (Failed(hr)) {
            texture.reset();
            return hr;
        }
        // Kept for the next pass, where HalveLevel may need it; levels taken from the file are
        // kept too, so the chain can go on from the last of them.
        previous = std::move(current);
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------------------
// Re-creation after a reset

HRESULT TQZDirectXTexture::Recreate() {
    TQZGLDevice* gl = GLOf(Device);
    if (!gl) return D3DERR_INVALIDCALL;
    // The old interface goes before anything is made, so a failed re-creation leaves Texture
    // empty. The record itself and its id stay in use.
    Texture.reset();
    HRESULT hr = D3D_OK;
    switch (Kind) {
    case 0: {
        // The file is read again from disk, so it must still be there under the same name. Width,
        // Height and Levels hold the values first asked for, possibly D3DX_DEFAULT, and are
        // settled again from the picture.
        QFile file(QString::fromStdString(FileName));
        if (!file.open(QIODevice::ReadOnly)) return D3DERR_NOTFOUND;
        QByteArray bytes = file.readAll();
        hr = CreateGLTextureFromPicture(gl, bytes.constData(), size_t(bytes.size()), Width, Height, Levels,
                                        Usage, Format, Pool, D3DX_DEFAULT, Texture);
        break;
    }
    case 1:
        // Only the shape of the texture comes back; whatever was drawn or written into it is not
        // restored.
        hr = gl->CreateTexture(Width, Height, Levels, Usage, Format, Pool, Texture);
        break;
    case 2:
        // The stream is used through a plain pointer, so it has to outlive this record's use of
        // it. ReleaseTexture clears the pointer.
        if (!PictureStream) return D3DERR_INVALIDCALL;
        hr = CreateGLTextureFromPicture(gl, PictureStream->Memory(), size_t(PictureStream->Size()), Width,
                                        Height, Levels, Usage, Format, Pool, D3DX_DEFAULT, Texture);
        break;
    default:
        return D3D_OK; // from memory: empty until its owner loads it again
    }
    return hr;
}

// Makes the surface again with the creation arguments in the record. Only the surface object
// returns, not its contents. For kind 3 it just empties Surface and reports success; OnResetDevice
// fills it once the texture exists.
HRESULT TQZDirectXSurface::Recreate() {
    TQZGLDevice* gl = GLOf(Device);
    if (!gl) return D3DERR_INVALIDCALL;
    Surface.reset();
    switch (Kind) {
    case 0:
        return gl->CreateOffscreenPlainSurface(Width, Height, Format, Pool, Surface);
    case 1:
        return gl->CreateDepthStencilSurface(Width, Height, Format, Surface);
    case 2:
        return gl->CreateRenderTarget(Width, Height, Format, MultiSampleType, MultiSampleQuality, Lockable,
                                      Surface);
    default:
        return D3D_OK; // level 0 of a texture: set again when the texture is made again
    }
}

// A chain that follows the monitor asks for its size again, since the mode may differ after a
// reset; other chains keep the size they were created with. The stored window and remaining
// parameters are used unchanged.
HRESULT TQZDirectXSwapChain::Recreate() {
    TQZGLDevice* gl = GLOf(Device);
    if (!gl) return D3DERR_INVALIDCALL;
    SwapChain.reset();
    if (UseMonitorSize) {
        QSize size = Device->MonitorSize();
        PresentParameters.BackBufferWidth = uint32_t(size.width());
        PresentParameters.BackBufferHeight = uint32_t(size.height());
    }
    return gl->CreateAdditionalSwapChain(PresentParameters, SwapChain);
}

// ---------------------------------------------------------------------------------------------------------
// The table

TQZDirectXResourceMgr::TQZDirectXResourceMgr() {
    DebugPrint("Resource Manager Created");
}

TQZDirectXResourceMgr::~TQZDirectXResourceMgr() {
    ReleaseAll();
    DebugPrint("Resource Manager Destroyed");
}

// Puts a record into the slot that has been free longest, or appends one if none is free. After
// releasing 4 and then 2, the next record gets id 4. Moving the whole record in also clears Free,
// since a new record starts with it false. A reused id names a new resource, so holders of other
// copies must drop them at release.
template <class Record>
int TQZDirectXResourceMgr::Store(std::deque<Record>& table, std::vector<int>& freeList, Record&& record) {
    if (!freeList.empty()) {
        int id = freeList.front();
        freeList.erase(freeList.begin());
        table[size_t(id)] = std::move(record);
        return id;
    }
    table.push_back(std::move(record));
    return int(table.size() - 1);
}

// Gives a render-target texture its own depth surface while CreateDepthBuffers is set; otherwise
// it succeeds without doing anything. The device is taken from the record, so the creator must set
// record.Device before it calls StoreTexture.
HRESULT TQZDirectXResourceMgr::AddDepthSurface(TQZDirectXTexture& record) {
    if (!(record.Usage & D3DUSAGE_RENDERTARGET) || !CreateDepthBuffers || !record.Texture) return D3D_OK;
    int depthId = -1;
    // Uses the size of the finished texture, because the Width and Height in the record may still
    // be D3DX_DEFAULT.
    HRESULT hr = CreateDepthStencilSurface(record.Device, record.Texture->Width(), record.Texture->Height(),
                                           DepthStencilFormat, depthId);
    if (Succeeded(hr)) {
        // From here the texture owns the depth surface through this id, and ReleaseTexture
        // releases it too.
        record.DepthSurfaceId = depthId;
        record.HasDepth = true;
    }
    return hr;
}

// Last step of each texture creator. If the depth surface fails, nothing enters the texture table,
// and the texture goes away with the caller's local record.
HRESULT TQZDirectXResourceMgr::StoreTexture(TQZDirectXTexture&& record, int& id) {
    HRESULT hr = AddDepthSurface(record);
    if (Failed(hr)) {
        id = -1;
        return hr;
    }
    id = Store(m_textures, m_freeTextures, std::move(record));
    return D3D_OK;
}

HRESULT TQZDirectXResourceMgr::CreateTexture(TQZDirectX* device, uint32_t width, uint32_t height,
                                             uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                                             int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    // The interface is created into this local record, so a failed call leaves the table as it
    // was.
    TQZDirectXTexture record;
    HRESULT hr = gl->CreateTexture(width, height, levels, usage, format, pool, record.Texture);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.Kind = 1;
    // Keeps the arguments as they were passed, since Recreate repeats the call with them.
    record.Pool = pool, record.Usage = usage, record.Width = width, record.Height = height,
    record.Levels = levels, record.Format = format;
    return StoreTexture(std::move(record), id);
}

// Registers level 0 of the new texture as a surface with its own id. CreateTexture takes the same
// mutex again, which works only because it is recursive. On failure both ids are -1.
HRESULT TQZDirectXResourceMgr::CreateTextureWithSurface(TQZDirectX* device, uint32_t width, uint32_t height,
                                                        uint32_t levels, uint32_t usage, uint32_t format,
                                                        uint32_t pool, int& textureId, int& surfaceId) {
    std::lock_guard guard(m_lock);
    surfaceId = -1;
    HRESULT hr = CreateTexture(device, width, height, levels, usage, format, pool, textureId);
    if (Failed(hr)) return hr;
    // This reference stays good while the surface is stored below, since that changes only the
    // surface table.
    TQZDirectXTexture& texture = m_textures[size_t(textureId)];
    TQZDirectXSurface surface;
    // Without its surface the texture is of no use to the caller, so it is released again, which
    // also sets textureId to -1.
    if (Failed(device->GetDevice()->GetSurfaceLevel(texture.Texture, 0, surface.Surface))) {
        ReleaseTexture(textureId);
        return D3DERR_INVALIDCALL;
    }
    surface.Device = device;
    // Kind 3 marks a surface that cannot be made alone. It takes the texture's pool, so that loss
    // and reset treat the two together.
    surface.Kind = 3;
    surface.Pool = pool, surface.Width = texture.Texture->Width(), surface.Height = texture.Texture->Height(),
    surface.Format = format;
    surfaceId = Store(m_surfaces, m_freeSurfaces, std::move(surface));
    // Links the two records: OnResetDevice refills the surface through this id, and ReleaseTexture
    // releases it.
    texture.Level0SurfaceId = surfaceId;
    texture.HasLevel0Surface = true;
    return D3D_OK;
}

HRESULT TQZDirectXResourceMgr::CreateTextureFromFile(TQZDirectX* device, const std::string& fileName,
                                                     uint32_t width, uint32_t height, uint32_t mipLevels,
                                                     uint32_t usage, uint32_t format, uint32_t pool,
                                                     int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly)) return D3DERR_NOTFOUND;
    QByteArray bytes = file.readAll();
    TQZDirectXTexture record;
    HRESULT hr = CreateGLTextureFromPicture(gl, bytes.constData(), size_t(bytes.size()), width, height,
                                            mipLevels, usage, format, pool, D3DX_DEFAULT, record.Texture);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.Kind = 0;
    // The name is kept, not the bytes; a default-pool texture is read from the file again after a
    // reset.
    record.FileName = fileName;
    record.Pool = pool, record.Usage = usage, record.Width = width, record.Height = height,
    record.Levels = mipLevels, record.Format = format;
    return StoreTexture(std::move(record), id);
}

// Being in the managed pool, this texture is passed over by OnLostDevice and OnResetDevice, so its
// file is not read a second time.
HRESULT TQZDirectXResourceMgr::CreateTextureFromFile(TQZDirectX* device, const std::string& fileName, int& id,
                                                     uint32_t format) {
    return CreateTextureFromFile(device, fileName, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, format,
                                 D3DPOOL_MANAGED, id);
}

HRESULT TQZDirectXResourceMgr::CreateTextureFromMemory(TQZDirectX* device, uint32_t width, uint32_t height,
                                                       const void* data, uint32_t dataSize, uint32_t format,
                                                       uint32_t mipLevels, int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl || !data) return D3DERR_INVALIDCALL;
    TQZDirectXTexture record;
    // Usage is 0, so StoreTexture adds no depth surface to such a texture.
    HRESULT hr = CreateGLTextureFromPicture(gl, data, dataSize, width, height, mipLevels, 0, format,
                                            D3DPOOL_DEFAULT, D3DX_FILTER_NONE, record.Texture);
    if (Failed(hr)) return hr;
    record.Device = device;
    // The bytes are not kept, so Recreate cannot refill this kind: after a reset the id is still
    // valid but Texture is null. The owner has to test for that and load the picture again.
    record.Kind = 3;
    record.Pool = D3DPOOL_DEFAULT, record.Width = width, record.Height = height, record.Levels = mipLevels,
    record.Format = format;
    return StoreTexture(std::move(record), id);
}

HRESULT TQZDirectXResourceMgr::CreateTextureFromStream(TQZDirectX* device, TMemoryStream* stream,
                                                       uint32_t width, uint32_t height, uint32_t mipLevels,
                                                       uint32_t usage, uint32_t format, uint32_t pool,
                                                       int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl || !stream) return D3DERR_INVALIDCALL;
    TQZDirectXTexture record;
    HRESULT hr = CreateGLTextureFromPicture(gl, stream->Memory(), size_t(stream->Size()), width, height,
                                            mipLevels, usage, format, pool, D3DX_DEFAULT, record.Texture);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.Kind = 2;
    // Only the pointer is stored. A default-pool texture reads the stream again at each reset, so
    // the caller must keep it alive and unchanged until ReleaseTexture.
    record.PictureStream = stream;
    record.Pool = pool, record.Usage = usage, record.Width = width, record.Height = height,
    record.Levels = mipLevels, record.Format = format;
    return StoreTexture(std::move(record), id);
}

HRESULT TQZDirectXResourceMgr::CreateOffscreenPlainSurface(TQZDirectX* device, uint32_t width,
                                                           uint32_t height, uint32_t format, uint32_t pool,
                                                           int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZDirectXSurface record;
    HRESULT hr = gl->CreateOffscreenPlainSurface(width, height, format, pool, record.Surface);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.Kind = 0;
    record.Pool = pool, record.Width = width, record.Height = height, record.Format = format;
    id = Store(m_surfaces, m_freeSurfaces, std::move(record));
    return D3D_OK;
}

// Also called from AddDepthSurface with the mutex already held. The record goes in as default
// pool, so the surface is dropped on loss and made again at its old size.
HRESULT TQZDirectXResourceMgr::CreateDepthStencilSurface(TQZDirectX* device, uint32_t width, uint32_t height,
                                                         uint32_t format, int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZDirectXSurface record;
    HRESULT hr = gl->CreateDepthStencilSurface(width, height, format, record.Surface);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.Kind = 1;
    record.Pool = D3DPOOL_DEFAULT, record.Width = width, record.Height = height, record.Format = format;
    id = Store(m_surfaces, m_freeSurfaces, std::move(record));
    return D3D_OK;
}

HRESULT TQZDirectXResourceMgr::CreateRenderTarget(TQZDirectX* device, uint32_t width, uint32_t height,
                                                  uint32_t format, uint32_t multiSample,
                                                  uint32_t multiSampleQuality, bool lockable, int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZDirectXSurface record;
    HRESULT hr = gl->CreateRenderTarget(width, height, format, multiSample, multiSampleQuality, lockable,
                                        record.Surface);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.Kind = 2;
    record.Pool = D3DPOOL_DEFAULT, record.Width = width, record.Height = height, record.Format = format;
    // Recreate needs these as well as the size and format to ask for the same kind of target.
    record.Lockable = lockable, record.MultiSampleType = multiSample,
    record.MultiSampleQuality = multiSampleQuality;
    id = Store(m_surfaces, m_freeSurfaces, std::move(record));
    return D3D_OK;
}

HRESULT TQZDirectXResourceMgr::CreateSwapChain(TQZDirectX* device, QWindow* window, bool useMonitorSize,
                                               uint32_t width, uint32_t height, int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZDirectXSwapChain record;
    record.Device = device;
    record.UseMonitorSize = useMonitorSize;
    // Starts from the device's own parameters, so the chain differs from the device only in size
    // and window.
    record.PresentParameters = device->PresentParameters;
    // The monitor size replaces the width and height passed in, which is why
    // CreateMonitorSwapChain can pass 0 for both.
    if (useMonitorSize) {
        QSize size = device->MonitorSize();
        width = uint32_t(size.width()), height = uint32_t(size.height());
    }
    record.PresentParameters.BackBufferWidth = width;
    record.PresentParameters.BackBufferHeight = height;
    record.PresentParameters.DeviceWindow = window;
    HRESULT hr = gl->CreateAdditionalSwapChain(record.PresentParameters, record.SwapChain);
    if (Failed(hr)) return hr;
    id = Store(m_swapChains, m_freeSwapChains, std::move(record));
    return D3D_OK;
}

HRESULT TQZDirectXResourceMgr::CreateMonitorSwapChain(TQZDirectX* device, QWindow* window, int& id) {
    return CreateSwapChain(device, window, true, 0, 0, id);
}

HRESULT TQZDirectXResourceMgr::CreateFont(TQZDirectX* device, int height, int width, int weight,
                                          uint32_t mipLevels, bool italic, uint8_t charSet,
                                          uint8_t outputPrecision, uint8_t quality, uint8_t pitchAndFamily,
                                          const std::string& faceName, int& id) {
    std::lock_guard guard(m_lock);
    id = -1;
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZDirectXFont record;
    // The fields are filled by position, height before width. Both are ints, so swapping them
    // would compile and give a wrong font.
    TQZGLFont::Description description{height,  width,           weight,  mipLevels,      italic,
                                       charSet, outputPrecision, quality, pitchAndFamily, faceName};
    HRESULT hr = TQZGLFont::Create(gl, description, record.Font);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.FaceName = faceName, record.Width = width, record.Italic = italic, record.Height = height,
    record.Weight = weight, record.CharSet = charSet, record.Quality = quality, record.MipLevels = mipLevels,
    record.PitchAndFamily = pitchAndFamily, record.OutputPrecision = outputPrecision;
    id = Store(m_fonts, m_freeFonts, std::move(record));
    return D3D_OK;
}

HRESULT TQZDirectXResourceMgr::CreateEffectFromFile(TQZDirectX* device, const std::string& fileName,
                                                    const void* defines, const void* include, uint32_t flags,
                                                    void* effectPool, int& id,
                                                    std::string& compilationErrors) {
    std::lock_guard guard(m_lock);
    id = -1;
    // Cleared before the first return, so text from an earlier call cannot be mistaken for errors
    // of this one.
    compilationErrors.clear();
    TQZGLDevice* gl = GLOf(device);
    if (!gl) return D3DERR_INVALIDCALL;
    TQZDirectXEffect record;
    HRESULT hr = TQZGLEffect::CreateFromFile(gl, fileName, record.Effect, compilationErrors);
    if (Failed(hr)) return hr;
    record.Device = device;
    record.FileName = fileName, record.Defines = defines, record.Include = include, record.Flags = flags,
    record.EffectPool = effectPool;
    id = Store(m_effects, m_freeEffects, std::move(record));
    return D3D_OK;
}

namespace {
template <class Record> Record* Get(std::deque<Record>& table, int id, bool lock) {
    // With three records in the table, ids 0 to 2 are answered, while -1 and 3 give null. A null
    // result means nothing was locked, so the caller must test it before calling Unlock.
    if (id < 0 || size_t(id) >= table.size()) return nullptr;
    Record* record = &table[size_t(id)];
    if (lock) record->Lock();
    return record;
}
} // namespace

TQZDirectXTexture* TQZDirectXResourceMgr::GetTexture(int id, bool lock) {
    return Get(m_textures, id, lock);
}
TQZDirectXSurface* TQZDirectXResourceMgr::GetSurface(int id, bool lock) {
    return Get(m_surfaces, id, lock);
}
TQZDirectXSwapChain* TQZDirectXResourceMgr::GetSwapChain(int id, bool lock) {
    return Get(m_swapChains, id, lock);
}
TQZDirectXFont* TQZDirectXResourceMgr::GetFont(int id, bool lock) {
    return Get(m_fonts, id, lock);
}
TQZDirectXEffect* TQZDirectXResourceMgr::GetEffect(int id, bool lock) {
    return Get(m_effects, id, lock);
}

namespace {
// Marks a used slot free and lists it once; the interface goes with release.
template <class Record, class Release>
void ReleaseSlot(std::deque<Record>& table, std::vector<int>& freeList, int& id, Release release) {
    // The slot number is copied first, because the caller's variable becomes -1 even when there is
    // nothing to release.
    int slot = id;
    id = -1;
    // The Free test makes a second release through another copy of the id do nothing. Without it
    // the slot would be listed twice and handed to two resources.
    if (slot < 0 || size_t(slot) >= table.size() || table[size_t(slot)].Free) return;
    Record& record = table[size_t(slot)];
    release(record);
    record.Free = true;
    freeList.push_back(slot);
}
} // namespace

void TQZDirectXResourceMgr::ReleaseTexture(int& id) {
    std::lock_guard guard(m_lock);
    ReleaseSlot(m_textures, m_freeTextures, id, [this](TQZDirectXTexture& record) {
        record.Texture.reset();
        // The texture's own surfaces go with it. Each call sets the id in the record to -1 and
        // works on the surface table, so the texture slot being released is not disturbed.
        if (record.HasLevel0Surface) ReleaseSurface(record.Level0SurfaceId);
        if (record.HasDepth) ReleaseSurface(record.DepthSurfaceId);
        record.HasLevel0Surface = record.HasDepth = false;
        record.PictureStream = nullptr;
    });
}

void TQZDirectXResourceMgr::ReleaseSurface(int& id) {
    std::lock_guard guard(m_lock);
    ReleaseSlot(m_surfaces, m_freeSurfaces, id, [](TQZDirectXSurface& record) { record.Surface.reset(); });
}

void TQZDirectXResourceMgr::ReleaseSwapChain(int& id) {
    std::lock_guard guard(m_lock);
    ReleaseSlot(m_swapChains, m_freeSwapChains, id,
                [](TQZDirectXSwapChain& record) { record.SwapChain.reset(); });
}

void TQZDirectXResourceMgr::ReleaseFont(int& id) {
    std::lock_guard guard(m_lock);
    ReleaseSlot(m_fonts, m_freeFonts, id, [](TQZDirectXFont& record) { record.Font.reset(); });
}

void TQZDirectXResourceMgr::ReleaseEffect(int& id) {
    std::lock_guard guard(m_lock);
    ReleaseSlot(m_effects, m_freeEffects, id, [](TQZDirectXEffect& record) { record.Effect.reset(); });
}

// Drops interfaces without marking slots free, so ids and creation arguments survive until
// OnResetDevice. Textures and surfaces outside the default pool are kept. Swap chains have no pool
// and all of this device's go, while fonts and effects stay and handle the loss themselves.
void TQZDirectXResourceMgr::OnLostDevice(TQZDirectX* device) {
    for (auto& surface : m_surfaces)
        if (!surface.Free && surface.Device == device && surface.Pool == D3DPOOL_DEFAULT)
            surface.Surface.reset();
    for (auto& chain : m_swapChains)
        if (!chain.Free && chain.Device == device) chain.SwapChain.reset();
    for (auto& texture : m_textures)
        if (!texture.Free && texture.Device == device && texture.Pool == D3DPOOL_DEFAULT)
            texture.Texture.reset();
    for (auto& font : m_fonts)
        if (!font.Free && font.Device == device && font.Font) font.Font->OnLostDevice();
    for (auto& effect : m_effects)
        if (!effect.Free && effect.Device == device && effect.Effect) effect.Effect->OnLostDevice();
}

// Rebuilds what OnLostDevice dropped, choosing records by the same tests. A failure is logged and
// the loop goes on, so one missing file does not keep other resources from coming back; that
// record is left without an interface.
void TQZDirectXResourceMgr::OnResetDevice(TQZDirectX* device) {
    auto logFailure = [](const char* what, HRESULT hr) {
        DebugPrintFmt("Cannot create %s again after reset: 0x%x", {what, uint32_t(hr)});
    };
    // Depth surfaces owned by textures are ordinary records here and come back under their old
    // ids. Level 0 surfaces are only emptied in this pass and filled in the texture pass.
    for (auto& surface : m_surfaces)
        if (!surface.Free && surface.Device == device && surface.Pool == D3DPOOL_DEFAULT)
            if (HRESULT hr = surface.Recreate(); Failed(hr)) logFailure("surface", hr);
    for (auto& chain : m_swapChains)
        if (!chain.Free && chain.Device == device)
            if (HRESULT hr = chain.Recreate(); Failed(hr)) logFailure("swap chain", hr);
    for (auto& texture : m_textures) {
        if (texture.Free || texture.Device != device || texture.Pool != D3DPOOL_DEFAULT) continue;
        if (HRESULT hr = texture.Recreate(); Failed(hr)) logFailure("texture", hr);
        // The new texture has a new level 0, so the surface is fetched again into its existing
        // record and its id still works. A texture that stayed empty, such as one from memory,
        // leaves its surface empty too.
        if (texture.HasLevel0Surface && texture.Texture) {
            if (TQZDirectXSurface* level0 = GetSurface(texture.Level0SurfaceId))
                device->GetDevice()->GetSurfaceLevel(texture.Texture, 0, level0->Surface);
        }
    }
    for (auto& font : m_fonts)
        if (!font.Free && font.Device == device && font.Font) font.Font->OnResetDevice();
    for (auto& effect : m_effects)
        if (!effect.Free && effect.Device == device && effect.Effect) effect.Effect->OnResetDevice();
}

// Frees every slot of one device and leaves other devices' records and ids alone. The tables do
// not shrink; the slots wait in the free lists.
void TQZDirectXResourceMgr::ReleaseDeviceResources(TQZDirectX* device) {
    std::lock_guard guard(m_lock);
    auto releaseAll = [device](auto& table, auto release) {
        for (size_t i = 0; i < table.size(); ++i)
            if (!table[i].Free && table[i].Device == device) {
                int id = int(i);
                release(id);
            }
    };
    // Surfaces go before textures. If texture 0 owns surface 3, slot 3 is freed here, and when
    // ReleaseTexture asks for it again the Free test in ReleaseSlot turns that away, so 3 is
    // listed once.
    releaseAll(m_surfaces, [this](int& id) { ReleaseSurface(id); });
    releaseAll(m_swapChains, [this](int& id) { ReleaseSwapChain(id); });
    releaseAll(m_textures, [this](int& id) { ReleaseTexture(id); });
    releaseAll(m_fonts, [this](int& id) { ReleaseFont(id); });
    releaseAll(m_effects, [this](int& id) { ReleaseEffect(id); });
}

// Ignores devices and empties everything, after which ids start again from 0. Ids and record
// pointers still held by callers are invalid from then on.
void TQZDirectXResourceMgr::ReleaseAll() {
    std::lock_guard guard(m_lock);
    for (auto& r : m_surfaces)
        r.Surface.reset();
    for (auto& r : m_swapChains)
        r.SwapChain.reset();
    for (auto& r : m_textures)
        r.Texture.reset();
    for (auto& r : m_fonts)
        r.Font.reset();
    for (auto& r : m_effects)
        r.Effect.reset();
    m_surfaces.clear(), m_swapChains.clear(), m_textures.clear(), m_fonts.clear(), m_effects.clear();
    // The free lists must be emptied along with the tables, or Store would take an old slot number
    // and write beyond the end of an empty table.
    m_freeSurfaces.clear(), m_freeSwapChains.clear(), m_freeTextures.clear(), m_freeFonts.clear(),
        m_freeEffects.clear();
}
