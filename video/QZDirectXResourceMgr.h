#pragma once
// The process-wide resource table: every texture, surface, swap chain, font and effect of every device,
// named by an integer id (the index of its record; -1 is none). The table knows how each resource was made,
// so that a lost device can release exactly its default-pool resources and make them again after the reset
// without their owners noticing, and so that a destroyed device leaves nothing behind.
//
// Records live in deques: a table that grows never moves a record, so a record reference stays valid
// (ids are still what callers keep). Every release takes the caller's id variable and sets it to -1.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl/QZGLEffect.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectXTypes.h"

class TQZDirectX;
class TMemoryStream;

// D3DX "take it from the file" values for sizes, levels and formats.
constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr uint32_t D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;
constexpr uint32_t D3DX_FILTER_NONE = 1;

struct TQZDirectXRecord {
    bool Free = false;
    TQZDirectX* Device = nullptr;
    // The owner device's counted lock.
    void Lock();
    void Unlock();
};

struct TQZDirectXTexture : TQZDirectXRecord {
    std::string FileName;
    uint32_t Pool = 0, Usage = 0, Width = 0, Height = 0, Levels = 0, Format = 0;
    TQZGLTexturePtr Texture;
    uint8_t Kind = 1; // 0 from a file, 1 created empty, 2 from a picture stream, 3 from memory not kept
    int Level0SurfaceId = -1;
    int DepthSurfaceId = -1;
    bool HasDepth = false, HasLevel0Surface = false;
    TMemoryStream* PictureStream = nullptr; // not owned
    TQZFloatRect TextureRect = TQZFloatRect::Create(0, 0, 1, 1);
    HRESULT Recreate();
};

struct TQZDirectXSurface : TQZDirectXRecord {
    uint32_t Pool = 0, Width = 0;
    uint8_t Kind = 0; // 0 offscreen plain, 1 depth-stencil, 2 render target, 3 level 0 of a texture
    uint32_t Height = 0, Format = 0;
    TQZGLSurfacePtr Surface;
    bool Lockable = false;
    uint32_t MultiSampleType = 0, MultiSampleQuality = 0;
    HRESULT Recreate();
};

struct TQZDirectXSwapChain : TQZDirectXRecord {
    TQZGLSwapChainPtr SwapChain;
    bool UseMonitorSize = false;
    TQZPresentParameters PresentParameters;
    HRESULT Recreate();
};

struct TQZDirectXFont : TQZDirectXRecord {
    std::string FaceName;
    TQZGLFontPtr Font;
    int Width = 0;
    bool Italic = false;
    int Height = 0, Weight = 0;
    uint8_t CharSet = 0, Quality = 0;
    uint32_t MipLevels = 0;
    uint8_t PitchAndFamily = 0, OutputPrecision = 0;
};

struct TQZDirectXEffect : TQZDirectXRecord {
    std::string FileName;
    void* EffectPool = nullptr;
    uint32_t Flags = 0;
    TQZGLEffectPtr Effect;
    const void* Defines = nullptr;
    const void* Include = nullptr;
};

using TQZDirectXTextureArray = std::deque<TQZDirectXTexture>;
using TQZDirectXSurfaceArray = std::deque<TQZDirectXSurface>;
using TQZDirectXSwapChainArray = std::deque<TQZDirectXSwapChain>;
using TQZDirectXFontArray = std::deque<TQZDirectXFont>;
using TQZDirectXEffectArray = std::deque<TQZDirectXEffect>;

class TQZDirectXResourceMgr {
  public:
    TQZDirectXResourceMgr();
    ~TQZDirectXResourceMgr();
    TQZDirectXResourceMgr(const TQZDirectXResourceMgr&) = delete;
    TQZDirectXResourceMgr& operator=(const TQZDirectXResourceMgr&) = delete;

    HRESULT CreateTexture(TQZDirectX* device, uint32_t width, uint32_t height, uint32_t levels,
                          uint32_t usage, uint32_t format, uint32_t pool, int& id);
    HRESULT CreateTextureWithSurface(TQZDirectX* device, uint32_t width, uint32_t height, uint32_t levels,
                                     uint32_t usage, uint32_t format, uint32_t pool, int& textureId,
                                     int& surfaceId);
    HRESULT CreateTextureFromFile(TQZDirectX* device, const std::string& fileName, uint32_t width,
                                  uint32_t height, uint32_t mipLevels, uint32_t usage, uint32_t format,
                                  uint32_t pool, int& id);
    // A picture file (any kind Qt reads, or DDS) as a managed texture in format, at the picture's size
    // rounded up to powers of two, with a full mip chain; D3DERR_NOTFOUND for a file that cannot be opened,
    // D3DXERR_INVALIDDATA for one that is not a whole picture. id is -1 on failure.
    HRESULT CreateTextureFromFile(TQZDirectX* device, const std::string& fileName, int& id, uint32_t format);
    // Picture file bytes as a default-pool texture of width x height (D3DX_DEFAULT: the picture's size
    // rounded up to powers of two), the picture unscaled at the top left; mipLevels 0 or D3DX_DEFAULT makes a
    // full chain from level 0. Results as above; id is -1 on failure.
    HRESULT CreateTextureFromMemory(TQZDirectX* device, uint32_t width, uint32_t height, const void* data,
                                    uint32_t dataSize, uint32_t format, uint32_t mipLevels, int& id);
    HRESULT CreateTextureFromStream(TQZDirectX* device, TMemoryStream* stream, uint32_t width,
                                    uint32_t height, uint32_t mipLevels, uint32_t usage, uint32_t format,
                                    uint32_t pool, int& id);
    HRESULT CreateOffscreenPlainSurface(TQZDirectX* device, uint32_t width, uint32_t height, uint32_t format,
                                        uint32_t pool, int& id);
    HRESULT CreateDepthStencilSurface(TQZDirectX* device, uint32_t width, uint32_t height, uint32_t format,
                                      int& id);
    HRESULT CreateRenderTarget(TQZDirectX* device, uint32_t width, uint32_t height, uint32_t format,
                               uint32_t multiSample, uint32_t multiSampleQuality, bool lockable, int& id);
    HRESULT CreateSwapChain(TQZDirectX* device, QWindow* window, bool useMonitorSize, uint32_t width,
                            uint32_t height, int& id);
    HRESULT CreateMonitorSwapChain(TQZDirectX* device, QWindow* window, int& id);
    HRESULT CreateFont(TQZDirectX* device, int height, int width, int weight, uint32_t mipLevels, bool italic,
                       uint8_t charSet, uint8_t outputPrecision, uint8_t quality, uint8_t pitchAndFamily,
                       const std::string& faceName, int& id);
    HRESULT CreateEffectFromFile(TQZDirectX* device, const std::string& fileName, const void* defines,
                                 const void* include, uint32_t flags, void* effectPool, int& id,
                                 std::string& compilationErrors);

    // The record, or none for an id below 0 or beyond the table; a released slot yields its record with no
    // interface. With lock, the record's device is locked and the caller unlocks it.
    TQZDirectXTexture* GetTexture(int id, bool lock = false);
    TQZDirectXSurface* GetSurface(int id, bool lock = false);
    TQZDirectXSwapChain* GetSwapChain(int id, bool lock = false);
    TQZDirectXFont* GetFont(int id, bool lock = false);
    TQZDirectXEffect* GetEffect(int id, bool lock = false);

    void ReleaseTexture(int& id);
    void ReleaseSurface(int& id);
    void ReleaseSwapChain(int& id);
    void ReleaseFont(int& id);
    void ReleaseEffect(int& id);

    void OnLostDevice(TQZDirectX* device);
    void OnResetDevice(TQZDirectX* device);
    void ReleaseDeviceResources(TQZDirectX* device);
    void ReleaseAll();

    // Set around the creation of a render-target texture that needs a depth buffer of its own.
    bool CreateDepthBuffers = false;

    // Free-list contents and table sizes, for tests and the debug log.
    const std::vector<int>& FreeTextures() const { return m_freeTextures; }
    const std::vector<int>& FreeSurfaces() const { return m_freeSurfaces; }
    size_t TextureCount() const { return m_textures.size(); }
    size_t SurfaceCount() const { return m_surfaces.size(); }

  private:
    template <class Record> int Store(std::deque<Record>& table, std::vector<int>& freeList, Record&& record);
    HRESULT AddDepthSurface(TQZDirectXTexture& record);
    HRESULT StoreTexture(TQZDirectXTexture&& record, int& id);

    std::recursive_mutex m_lock;
    TQZDirectXFontArray m_fonts;
    TQZDirectXEffectArray m_effects;
    TQZDirectXTextureArray m_textures;
    TQZDirectXSurfaceArray m_surfaces;
    TQZDirectXSwapChainArray m_swapChains;
    std::vector<int> m_freeFonts, m_freeEffects, m_freeTextures, m_freeSurfaces, m_freeSwapChains;
};

// Makes a GL texture from encoded picture data (any format Qt reads) the way D3DX loads one: sizes of 0 or
// D3DX_DEFAULT take the picture's size rounded up to powers of two, D3DX_DEFAULT_NONPOW2 its exact size;
// filter NONE places the picture unscaled at the top left, any other filter scales it. Further levels come
// from a DDS file's own chain while level 0 is the file's own size, else each from the level above (2 x 2
// mean). D3DXERR_INVALIDDATA for data that is no whole picture (a DDS file's sizes and mip count are checked
// against its bytes).
HRESULT CreateGLTextureFromPicture(TQZGLDevice* device, const void* data, size_t size, uint32_t width,
                                   uint32_t height, uint32_t mipLevels, uint32_t usage, uint32_t format,
                                   uint32_t pool, uint32_t filter, TQZGLTexturePtr& texture);
