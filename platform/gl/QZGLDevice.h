#pragma once
// The rendering device layer: one OpenGL context per screen, shaped like the Direct3D 9 device the renderer
// was designed around.
//
// - Every colour surface is a texture; drawing goes into framebuffer objects. The device's own back buffer
//   and the back buffers of swap chains are such surfaces; Present copies one into a window (a QWindow of
//   OpenGL surface type) and swaps it. Surfaces are stored top row first, so pixel (0, 0) is the top left
//   both when drawing and when reading back, and texture coordinate (0, 0) is a texture's top left.
// - Pools: default-pool objects are GPU objects only and must be released before Reset, as with Direct3D;
//   managed textures keep a CPU copy of every level and survive Reset, even a real loss of the context.
// - Loss: the device is lost when the context reports a robustness reset, or when a test says so
//   (SetLostStateForTest). Reset refuses (D3DERR_INVALIDCALL) while default-pool objects are still alive.
// - Drawing takes user-memory vertices and streams them through one vertex buffer. Screen vertices (28 bytes,
//   pre-transformed) with texture stage 0 modulating take short fixed programs (texture x colour, colour,
//   texture; a general one with the alpha test); an active effect replaces them.
// - Untransformed vertices (the map vertex 0x1D2, the mesh vertex 0x112 and their kin) go through world, view
//   and projection with Direct3D's conventions: row vectors, clip z from 0 to 1, the viewport's MinZ..MaxZ,
//   pixel centres on whole numbers. Lighting (directional lights, material, global ambient, specular), the
//   colour and alpha operations of texture stage 0 and its generated, transformed texture coordinates are
//   built into one GLSL 3.30 program per combination of enabled features, made on first use and cached
//   (QZGLDevice3D.cpp). Screen vertices with other stage-0 operations take such a program as well.
//
// The device is used on the thread that created it (the UI thread) only.
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gl/QZGLTypes.h"

class QImage;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLExtraFunctions;
class QScreen;
class QWindow;
class TQZGLDevice;
class TQZGLEffect;
class TQZGLTexture;
using TQZGLPolygonModeProc = void (*)(unsigned int face, unsigned int mode);
using TQZGLProvokingVertexProc = void (*)(unsigned int mode);

// What the card offers, read from the context at creation. PixelShaderVersion is Direct3D-style
// (0xFFFF0000 | major << 8 | minor); GLSL 1.30 and above count as 2.0, 3.30 and above as 3.0.
struct TQZGLCaps {
    uint32_t MaxTextureWidth = 0;
    uint32_t MaxTextureHeight = 0;
    uint32_t PixelShaderVersion = 0;
    uint32_t MaxAnisotropy = 1;
    uint32_t StencilBits = 0;
    bool HardwareRasterization = false; // an OpenGL 3.3 context (software renderers included)
    bool NonPow2Textures = true;
    bool RenderTargetTextures = false; // a colour texture attaches as a complete framebuffer
    bool DestBlendColor = true;
    int GLMajor = 0, GLMinor = 0;
    std::string Renderer, Vendor, Version;
};

// One GPU object of a device. The device keeps a list of its live objects: to refuse a reset while
// default-pool ones are alive, to re-upload managed ones after a real loss, and to detach them all when the
// device goes first.
class TQZGLResource {
  public:
    explicit TQZGLResource(TQZGLDevice* device, uint32_t pool);
    virtual ~TQZGLResource();
    TQZGLResource(const TQZGLResource&) = delete;
    TQZGLResource& operator=(const TQZGLResource&) = delete;
    TQZGLDevice* Device() const { return m_device; }
    uint32_t Pool() const { return m_pool; }

  protected:
    friend class TQZGLDevice;
    friend class TQZGLSwapChain;
    // The GL names are gone (context lost or destroyed): forget them without GL calls.
    virtual void DropNames() = 0;
    // Makes the GL objects again after a real loss (managed objects only).
    virtual void Restore() {}
    TQZGLDevice* m_device;
    uint32_t m_pool;
    bool m_deviceOwned = false; // the device's own back buffer and depth buffer: made again by Reset itself
};

class TQZGLTexture : public TQZGLResource {
  public:
    TQZGLTexture(TQZGLDevice* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                 uint32_t format, uint32_t pool);
    ~TQZGLTexture() override;
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t LevelCount() const { return static_cast<uint32_t>(m_levels.size()); }
    uint32_t Usage() const { return m_usage; }
    uint32_t Format() const { return m_format; }
    uint32_t LevelWidth(uint32_t level) const;
    uint32_t LevelHeight(uint32_t level) const;
    // CPU access to a level: the bytes of the whole level, Pitch = level width x pixel size. Unlock uploads.
    HRESULT LockRect(uint32_t level, TQZLockedRect& locked);
    HRESULT UnlockRect(uint32_t level);
    // Writes all of a level from rows of Pitch bytes (BGRA order, as Direct3D stores A8R8G8B8).
    HRESULT WriteLevel(uint32_t level, const uint8_t* bits, int32_t pitch);
    // Writes one rectangle of a level (storage texels, 4 bytes each) from tightly packed rows of width x 4
    // bytes; the rest of the level is left as it is, without reading it back (a lock reads the whole level).
    HRESULT WriteRect(uint32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      const uint8_t* bits);
    uint32_t GLName() const { return m_name; }
    // The texel width of the GL storage: YUY2 keeps two pixels in one RGBA texel.
    uint32_t StorageWidth(uint32_t level) const;

  protected:
    void DropNames() override;
    void Restore() override;

  private:
    friend class TQZGLDevice;
    friend class TQZGLSurface;
    void Allocate();
    void Upload(uint32_t level, const uint8_t* bits);
    uint32_t m_width, m_height, m_usage, m_format;
    uint32_t m_name = 0;
    struct Level {
        std::vector<uint8_t> cpu; // managed copy, or the bytes of a lock in progress
        bool locked = false;
    };
    std::vector<Level> m_levels;
};
using TQZGLTexturePtr = std::shared_ptr<TQZGLTexture>;

// Surface kinds as the resource table names them.
enum TQZGLSurfaceKind : uint8_t {
    skOffscreenPlain = 0,
    skDepthStencil = 1,
    skRenderTarget = 2,
    skTextureLevel = 3
};

class TQZGLSurface : public TQZGLResource {
  public:
    TQZGLSurface(TQZGLDevice* device, TQZGLSurfaceKind kind, uint32_t width, uint32_t height, uint32_t format,
                 uint32_t pool);
    // Level of a texture: shares the texture's storage and keeps the texture alive.
    TQZGLSurface(TQZGLTexturePtr texture, uint32_t level);
    ~TQZGLSurface() override;
    TQZGLSurfaceKind Kind() const { return m_kind; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t Format() const { return m_format; }
    bool IsDepth() const { return m_kind == skDepthStencil; }
    // CPU access to the whole surface (colour surfaces). Unlock uploads.
    HRESULT LockRect(TQZLockedRect& locked);
    // Writes rows of rowSize bytes to the start of the surface's rows, straight from the caller's memory (no
    // copy through a lock): rows beyond the surface's height and bytes beyond its rows are dropped, the rest
    // of each row keeps its pixels. D3DERR_INVALIDCALL when rowSize is not a whole number of texels (4 bytes)
    // or the surface is locked; the caller then copies through LockRect.
    HRESULT WriteRows(const uint8_t* data, int rows, int rowSize);
    HRESULT UnlockRect();
    // The texture holding the colour (own or the parent texture's) and the level in it.
    uint32_t ColorName() const;
    uint32_t Level() const { return m_level; }
    uint32_t DepthName() const { return m_depthName; }
    const TQZGLTexturePtr& ParentTexture() const { return m_parent; }

  protected:
    void DropNames() override;

  private:
    friend class TQZGLDevice;
    void Allocate();
    TQZGLSurfaceKind m_kind;
    uint32_t m_width, m_height, m_format;
    uint32_t m_colorName = 0;
    uint32_t m_depthName = 0;
    uint32_t m_level = 0;
    TQZGLTexturePtr m_parent;
    std::vector<uint8_t> m_lockBuffer;
    bool m_locked = false;
};
using TQZGLSurfacePtr = std::shared_ptr<TQZGLSurface>;

// An additional swap chain: a back buffer of its own that Present copies into its window.
class TQZGLSwapChain : public TQZGLResource {
  public:
    TQZGLSwapChain(TQZGLDevice* device, const TQZPresentParameters& params);
    ~TQZGLSwapChain() override;
    const TQZPresentParameters& Parameters() const { return m_params; }
    TQZGLSurfacePtr BackBuffer() const { return m_backBuffer; }
    HRESULT Present(const TQZRect* source, const TQZRect* dest, QWindow* destWindow);

  protected:
    void DropNames() override {}

  private:
    TQZPresentParameters m_params;
    TQZGLSurfacePtr m_backBuffer;
};
using TQZGLSwapChainPtr = std::shared_ptr<TQZGLSwapChain>;

// The states the emulated fixed-function pipeline reads: render, sampler and stage-0 states, the vertex
// format, transforms, lights and the material.
struct TQZGLStates {
    std::array<uint32_t, qzgl::D3DRS_COUNT> rs{};
    std::array<uint32_t, qzgl::D3DSAMP_COUNT> samp{};
    std::array<uint32_t, qzgl::D3DTSS_COUNT> tss{};
    uint32_t fvf = 0;
    D3DMATRIX world, view, projection, texture0;
    std::array<D3DLIGHT9, qzgl::kMaxActiveLights> lights{};
    std::array<bool, qzgl::kMaxActiveLights> lightEnabled{};
    D3DMATERIAL9 material;
};

// What a generated program of the fixed-function pipeline does: one program per distinct key.
struct TQZGLProgramKey {
    uint32_t fvf = 0;
    bool lighting = false, normalize = false, specular = false, localViewer = false, flat = false;
    uint8_t lights = 0;
    // Material colour sources in effect: 0 the material, 1 the vertex diffuse, 2 the vertex specular.
    uint8_t diffuseSource = 0, specularSource = 0, ambientSource = 0, emissiveSource = 0;
    bool texture = false;
    uint8_t colorOp = 0, colorArg1 = 0, colorArg2 = 0, alphaOp = 0, alphaArg1 = 0, alphaArg2 = 0;
    uint8_t texSource = 0; // 0 the vertex's coordinates, 1 camera-space position, 2 camera-space normal
    uint8_t texCount = 0;  // texture transform: 0 none, else the components kept
    bool projected = false, alphaTest = false;
    auto operator<=>(const TQZGLProgramKey&) const = default;
};

class TQZGLDevice {
  public:
    // Makes the context for a screen (none: the primary screen). Never raises: a failure returns the error
    // and leaves device empty; errorText says what went wrong.
    static HRESULT Create(QScreen* screen, const TQZPresentParameters& params,
                          std::unique_ptr<TQZGLDevice>& device, std::string& errorText);
    ~TQZGLDevice();
    TQZGLDevice(const TQZGLDevice&) = delete;
    TQZGLDevice& operator=(const TQZGLDevice&) = delete;

    QScreen* Screen() const { return m_screen; }
    const TQZGLCaps& Caps() const { return m_caps; }
    // The YUYV conversion program linked: YUY2 surfaces can be stretched into RGB ones.
    bool HasYUY2Conversion() const { return m_yuyvProgram != 0; }
    const TQZPresentParameters& Parameters() const { return m_params; }
    // Makes the context current: it stays on the window of the last present while that window lives, else it
    // goes to its offscreen surface; false when it cannot be.
    bool MakeCurrent();
    QOpenGLExtraFunctions* GL() const { return m_gl; }

    // Loss. TestCooperativeLevel: 0, D3DERR_DEVICELOST (not resettable yet) or D3DERR_DEVICENOTRESET.
    HRESULT TestCooperativeLevel();
    // Releases the device's own state, checks that no default-pool object is left, makes a new context
    // when the old one was really lost (managed textures are uploaded again), resizes the back buffer.
    HRESULT Reset(const TQZPresentParameters& params);
    // Test hooks: the loss state TestCooperativeLevel reports (0 clears it), and a failure Reset returns.
    void SetLostStateForTest(HRESULT state) { m_lostForTest = state; }
    void SetResetResultForTest(HRESULT result) { m_resetResultForTest = result; }
    // Default-pool objects alive outside the device.
    int LiveDefaultPoolObjects() const;

    // Free texture memory in bytes: the driver's memory-information extension, else the renderer's
    // video memory, else the setting (QZ_VIDEO_MEMORY_MB, default 256 MiB).
    uint64_t AvailableTextureMem();

    // Resources.
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                          uint32_t pool, TQZGLTexturePtr& texture);
    HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                        TQZGLSurfacePtr& surface);
    HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                      TQZGLSurfacePtr& surface);
    HRESULT CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                               uint32_t multiSampleQuality, bool lockable, TQZGLSurfacePtr& surface);
    HRESULT GetSurfaceLevel(const TQZGLTexturePtr& texture, uint32_t level, TQZGLSurfacePtr& surface);
    HRESULT CreateAdditionalSwapChain(const TQZPresentParameters& params, TQZGLSwapChainPtr& chain);
    HRESULT GetBackBuffer(TQZGLSurfacePtr& surface);

    // Render targets.
    HRESULT SetRenderTarget(const TQZGLSurfacePtr& surface);
    TQZGLSurfacePtr GetRenderTarget() const { return m_renderTarget; }
    HRESULT SetDepthStencilSurface(const TQZGLSurfacePtr& surface);
    TQZGLSurfacePtr GetDepthStencilSurface() const { return m_depthStencil; }
    HRESULT Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil);
    // Copies a rectangle of one colour surface into another, scaled (filter D3DTEXF_*). A YUY2 source is
    // converted to RGB on the way (nearest pixel).
    HRESULT StretchRect(const TQZGLSurfacePtr& source, const TQZRect* sourceRect, const TQZGLSurfacePtr& dest,
                        const TQZRect* destRect, uint32_t filter);
    // Copies a rectangle of a colour target and of a depth surface into another colour target and depth
    // surface at the same place, pixel for pixel (the depth values and stencil unchanged): a view keeps a
    // drawn scene and puts it back under new drawing. Either pair may lack its depth (colour alone is then
    // copied); the rectangle must lie inside all four surfaces, and the two depth surfaces are D24S8 alike.
    HRESULT CopyTarget(const TQZGLSurfacePtr& sourceColor, const TQZGLSurfacePtr& sourceDepth,
                       const TQZGLSurfacePtr& destColor, const TQZGLSurfacePtr& destDepth,
                       const TQZRect& rect);
    // Presents the device's back buffer into destWindow (nothing without a window).
    HRESULT Present(const TQZRect* source, const TQZRect* dest, QWindow* destWindow);

    // States.
    HRESULT SetRenderState(uint32_t state, uint32_t value);
    uint32_t GetRenderState(uint32_t state) const;
    HRESULT SetSamplerState(uint32_t stage, uint32_t type, uint32_t value);
    uint32_t GetSamplerState(uint32_t stage, uint32_t type) const;
    HRESULT SetTexture(uint32_t stage, const TQZGLTexturePtr& texture);
    TQZGLTexturePtr GetTexture(uint32_t stage) const { return stage == 0 ? m_texture : nullptr; }
    HRESULT SetViewport(const TQZViewport& viewport);
    TQZViewport GetViewport() const { return m_viewport; }
    // Any layout FVFVertexSize knows; others are refused (the format is kept, and draws are refused).
    HRESULT SetFVF(uint32_t fvf);
    uint32_t GetFVF() const { return m_states.fvf; }
    // Scene brackets, as Direct3D keeps them: a nested BeginScene or an EndScene without one is refused.
    HRESULT BeginScene();
    HRESULT EndScene();
    bool InScene() const { return m_inScene; }
    // D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE0; all start as the identity.
    HRESULT SetTransform(uint32_t state, const D3DMATRIX& matrix);
    HRESULT GetTransform(uint32_t state, D3DMATRIX& matrix) const;
    // Lights 0..kMaxActiveLights-1, directional only; a light enabled before it was set is Direct3D's default
    // (white, pointing along +z).
    HRESULT SetLight(uint32_t index, const D3DLIGHT9& light);
    HRESULT GetLight(uint32_t index, D3DLIGHT9& light) const;
    HRESULT LightEnable(uint32_t index, bool enable);
    HRESULT GetLightEnable(uint32_t index, bool& enable) const;
    HRESULT SetMaterial(const D3DMATERIAL9& material);
    HRESULT GetMaterial(D3DMATERIAL9& material) const;
    // Stage 0 only: operations D3DTOP_DISABLE..D3DTOP_SUBTRACT, arguments D3DTA_* with their modifiers.
    HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
    uint32_t GetTextureStageState(uint32_t stage, uint32_t type) const;
    // The anisotropy the sampler uses now: D3DSAMP_MAXANISOTROPY capped by the card, 1 without anisotropic
    // filtering.
    uint32_t EffectiveAnisotropy() const;
    // Generated programs made so far (the screen vertex's short programs not counted).
    size_t CachedProgramCount() const { return m_programs.size(); }
    // The effect whose program draws instead of the fixed-function one (none: fixed function).
    void SetEffect(TQZGLEffect* effect) { m_effect = effect; }
    TQZGLEffect* Effect() const { return m_effect; }
    TQZGLStates SaveStates() const;
    void RestoreStates(const TQZGLStates& states);

    // Drawing from user memory in the current vertex format. Indices are D3DFMT_INDEX16 or D3DFMT_INDEX32 and
    // count from the first vertex given; every index must lie in minIndex .. minIndex + vertexCount - 1.
    HRESULT DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t stride);
    HRESULT DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                   uint32_t primitiveCount, const void* indices, uint32_t indexFormat,
                                   const void* vertices, uint32_t stride);
    HRESULT DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                   uint32_t primitiveCount, const uint16_t* indices, const void* vertices,
                                   uint32_t stride) {
        return DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices,
                                      qzgl::D3DFMT_INDEX16, vertices, stride);
    }
    // How many primitives were drawn since creation, and in how many draw calls (tests count what an
    // operation drew).
    uint64_t DrawnPrimitives() const { return m_drawnPrimitives; }
    uint64_t DrawCalls() const { return m_drawCalls; }

    // Reads a colour surface back as 0xAARRGGBB pixels, top row first (QImage::Format_ARGB32).
    QImage ReadSurface(const TQZGLSurfacePtr& surface);
    // Reads a colour surface's rows (B, G, R, A bytes, top row first; A 0xFF for X8R8G8B8 unless the caller
    // sets it on its own next pass over the rows: opaque false) straight into the caller's memory, stride
    // bytes apart (a multiple of 4, at least the storage width's bytes). False when nothing was read.
    bool ReadSurfaceRows(const TQZGLSurfacePtr& surface, uint8_t* dest, int32_t stride, bool opaque = true);
    // Compiles and links a program whose attributes are aPos, aColor, aTex; 0 and the log on failure.
    uint32_t CompileGLProgram(const char* vertex, const char* fragment, std::string& log);

  private:
    friend class TQZGLResource;
    friend class TQZGLTexture;
    friend class TQZGLSurface;
    friend class TQZGLSwapChain;
    friend class TQZGLEffect;
    TQZGLDevice(QScreen* screen, const TQZPresentParameters& params);
    bool CreateContext(std::string& errorText);
    void DestroyContext();
    void ReadCaps();
    bool BuildPipeline(std::string& errorText);
    HRESULT CreateOwnBuffers();
    void SetDefaultStates();
    bool BindDrawTarget();
    // white: every vertex is opaque white (a texture then needs no modulation). transformed: the vertices go
    // through the transforms (the viewport and depth range are set, the program is left to the caller).
    void ApplyStates(bool white, bool transformed = false);
    HRESULT Draw(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t vertexCount,
                 uint32_t stride, const void* indices, uint32_t indexSize, uint32_t indexCount);
    // QZGLDevice3D.cpp: the generated programs.
    struct TGenProgram {
        uint32_t Name = 0;
        int WorldView = -1, Projection = -1, NormalMatrix = -1, TexMatrix = -1, PixelOffset = -1,
            TargetSize = -1, Tex = -1, Ambient = -1, LightDir = -1, LightDiffuse = -1, LightSpecular = -1,
            LightAmbient = -1, MatDiffuse = -1, MatAmbient = -1, MatSpecular = -1, MatEmissive = -1,
            MatPower = -1, TFactor = -1, AlphaFunc = -1, AlphaRef = -1;
    };
    bool StageIsScreenDefault() const;
    TQZGLProgramKey MakeProgramKey(bool transformed) const;
    const TGenProgram* GenProgram(const TQZGLProgramKey& key);
    void SetGenUniforms(const TGenProgram& program, const TQZGLProgramKey& key);
    HRESULT DrawGenerated(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t vertexCount,
                          uint32_t stride, const void* indices, uint32_t indexSize, uint32_t indexCount,
                          bool transformed);
    void DeletePrograms();
    bool IsContextLost();
    bool FitsTexture(uint32_t width, uint32_t height) const {
        return width <= m_caps.MaxTextureWidth && height <= m_caps.MaxTextureHeight;
    }
    // Reads a colour texture level (BGRA rows, top row first).
    void ReadColor(uint32_t name, uint32_t level, uint32_t width, uint32_t height, uint8_t* dest);
    void Register(TQZGLResource* resource) { m_resources.insert(resource); }
    void Unregister(TQZGLResource* resource) { m_resources.erase(resource); }
    HRESULT ConvertYUY2(const TQZGLSurfacePtr& source, const TQZRect& sourceRect, const TQZGLSurfacePtr& dest,
                        const TQZRect& destRect);
    HRESULT PresentSurface(const TQZGLSurfacePtr& surface, const TQZRect* source, const TQZRect* dest,
                           QWindow* window);

    QScreen* m_screen;
    TQZPresentParameters m_params;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOffscreenSurface> m_surface;
    QOpenGLExtraFunctions* m_gl = nullptr;
    TQZGLPolygonModeProc m_polygonMode = nullptr; // not in OpenGL ES
    TQZGLProvokingVertexProc m_provokingVertex = nullptr;
    TQZGLCaps m_caps;
    bool m_robust = false;
    bool m_contextLost = false;
    HRESULT m_lostForTest = 0;
    HRESULT m_resetResultForTest = 0;
    std::set<TQZGLResource*> m_resources;

    TQZGLSurfacePtr m_backBuffer;
    TQZGLSurfacePtr m_autoDepth;
    TQZGLSurfacePtr m_renderTarget;
    TQZGLSurfacePtr m_depthStencil;
    TQZGLTexturePtr m_texture;
    TQZGLStates m_states;
    TQZViewport m_viewport;
    TQZGLEffect* m_effect = nullptr;
    uint64_t m_drawnPrimitives = 0;
    uint64_t m_drawCalls = 0;

    uint32_t m_program = 0;
    // YUYV conversion: any scale, and 1:1 (one sampled texel per pixel, no mapping of its own).
    uint32_t m_yuyvProgram = 0, m_yuyvCopyProgram = 0;
    struct {
        int tex = -1, source = -1, copyTex = -1, copyParity = -1;
    } m_yuyvLoc;
    // Nearest sampling with clamped edges, whatever the texture's own parameters say.
    uint32_t m_nearestSampler = 0;
    // The fixed-function program's short cases (no alpha test): a modulated texture, a colour, a texture
    // alone (opaque white vertices); Name 0 when it did not compile.
    struct TShortProgram {
        uint32_t Name = 0;
        int TargetSize = -1, Tex = -1;
    };
    TShortProgram m_texturedProgram, m_colorProgram, m_textureProgram;
    uint32_t m_vao = 0, m_vbo = 0, m_ebo = 0;
    // The vertex array of untransformed layouts and the attribute arrays it has enabled (bit = location).
    uint32_t m_vao3d = 0, m_vao3dEnabled = 0;
    std::map<TQZGLProgramKey, TGenProgram> m_programs;
    bool m_inScene = false;
    uint32_t m_drawFbo = 0, m_readFbo = 0, m_copyFbo = 0;
    // What the draw framebuffer holds now (~0: unknown; reset whenever a GL name goes away).
    uint32_t m_attachedColor = ~0u, m_attachedLevel = 0, m_attachedDepth = ~0u;
    struct {
        int targetSize = -1, useTexture = -1, alphaTest = -1, alphaFunc = -1, alphaRef = -1, tex = -1,
            forceAlpha = -1;
    } m_loc;
};
