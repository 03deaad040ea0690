#pragma once
// Rendering devices: one TQZDirectX per monitor, shared by every display on it, handed out by the device
// manager. A device owns the GL device of its screen (platform/gl), its back buffer, the counted lock that
// brackets every use of a resource record and the reset, the lost/reset cycle with the handlers notified
// around it, and the status textures. The drawing operations live in QZDirectXDraw.cpp.
#include <QPoint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZScopedOverride.h"
#include "platform/gl/QZGLDevice.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDirectXTypes.h"
#include "video/core/QZImage.h"

class QWidget;
class QWindow;
class TQZDirectXManager;

QZ_EXCEPTION_CLASS(EQZDirectXException, Exception)

// Unit-level values shared by the renderer.
constexpr uint32_t DeviceType = 1;
constexpr uint32_t DepthStencilFormat = qzgl::D3DFMT_D24S8;
extern uint32_t AdapterFormat;
extern bool DirectXValidated;
extern uint32_t DestBlendFactor;
extern TQZDirectXResourceMgr* QZDirectXResources;
extern TQZDirectXManager* QZDirectXManager;
extern TQZDirectX* MainDirectX;
// The marker colours of the map and overlay drawing: fixed values that nothing changes at run time.
inline constexpr uint32_t MarkerColorsRedBlue[2] = {0xFFFF0000u, 0xFF0000FFu};
inline constexpr uint32_t MarkerColorsWhiteBlack[2] = {0xFFFFFFFFu, 0xFF000000u};
inline constexpr uint32_t MarkerColorGreen = 0xFF00FF00u;

// A handler of some object that takes the device; may be empty.
using TQZDirectXEvent = std::function<void(TQZDirectX*)>;
struct TQZDirectXNotify {
    TQZDirectXEvent OnLost, OnReset, OnRelease;
    int Token = 0;
};

// Waits the given milliseconds while the device is lost (a device's LostWait).
using TQZDirectXWaitProc = std::function<void(uint32_t ms)>;
// Shows an error box (default: a QMessageBox); a test holds its own through the scoped object.
using TQZDirectXErrorBoxProc = std::function<void(const std::string& text)>;
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedDirectXErrorBoxProc : TQZScopedOverride<TQZDirectXErrorBoxProc> {
  public:
    explicit TQZScopedDirectXErrorBoxProc(TQZDirectXErrorBoxProc proc);
    ~TQZScopedDirectXErrorBoxProc();
};
void ShowDirectXErrorBox(const std::string& text);
// A renderer text of the catalogue (by its export name), or the fallback when the catalogue lacks it.
std::string DirectXMessage(const char* exportName, const char* fallback);

class TQZDirectX {
  public:
    TQZDirectX(QWidget* control, int adapter, const std::string& name, bool useMonitorSize, uint32_t width,
               uint32_t height, bool lockableBackBuffer, bool fullStatusTextures);
    ~TQZDirectX();
    TQZDirectX(const TQZDirectX&) = delete;
    TQZDirectX& operator=(const TQZDirectX&) = delete;

    void Lock();
    void Unlock();
    void AddRef() { ++UserCount; }
    // Registers a handler triple; the token takes it out again (an owner calls RemoveDeviceNotify when it is
    // destroyed, so a later reset or release never calls a freed object).
    int AddDeviceNotify(TQZDirectXEvent onRelease, TQZDirectXEvent onLost, TQZDirectXEvent onReset);
    void RemoveDeviceNotify(int token);

    HRESULT ResetDevice();
    // 0 fine (or no device), 1 lost and reset, 2 the reset failed or the device reports another failure.
    int CheckDeviceLost();
    bool IsDeviceLost();
    void Present(const TQZRect* sourceRect = nullptr, const TQZRect* destRect = nullptr,
                 QWindow* destWindow = nullptr);
    void Clear(uint32_t color);
    void SelectSwapChain(int swapChainId);
    void SelectBackBuffer();
    void BeginRenderToTexture(int textureId);
    void EndRenderToTexture(int textureId);
    void BeginRenderToSurface(int surfaceId, bool detachDepth);
    void EndRenderToSurface();

    HRESULT StretchSurfaceToSurface(int sourceId, const TQZRect* sourceRect, int destId,
                                    const TQZRect* destRect, uint32_t filter);
    HRESULT StretchSurfaceToTexture(int sourceId, const TQZRect* sourceRect, int textureId,
                                    const TQZRect* destRect, uint32_t filter);
    HRESULT StretchSurfaceToBackBuffer(int sourceId, const TQZRect* sourceRect, const TQZRect* destRect,
                                       uint32_t filter);
    HRESULT StretchSurfaceToD3DSurface(const TQZGLSurfacePtr& dest, int sourceId, const TQZRect* sourceRect,
                                       const TQZRect* destRect, uint32_t filter);

    void SetTexture(int textureId);
    void SetLinearFiltering(bool linear);
    void SetAlphaBlending(bool on);
    void SetAlphaTest(bool on);
    void SetAlphaFunc(uint32_t value);
    void SetDestBlend(uint32_t value);
    void SetBlendOp(uint32_t value);
    void SetTextureAddressMode(uint32_t value);
    void SetDefaultRenderStates();

    void GetAdapterIdentifier(int adapter, std::string& identifier);
    uint32_t GetPixelShaderVersion() const { return Caps.PixelShaderVersion; }
    // Free texture memory of this device in bytes.
    uint64_t GetAvailableTextureMem();
    // Free video memory in bytes through the main device (or the first one); the setting without a device.
    static uint64_t GetAvailableVideoMemory();

    // Records an error line and makes the device unusable.
    void AddError(const std::string& text, HRESULT errorCode);
    void CreateStatusTextures(bool full);

    // Drawing (QZDirectXDraw.cpp). Colours are 0xAARRGGBB; every operation that builds its own vertices sets
    // the screen-vertex format first.
    void DrawLine(QPoint from, QPoint to, uint32_t color);
    void DrawLineByVector(QPoint point, TQZVector2 vector, uint32_t color);
    void DrawThickLine(QPoint from, QPoint to, uint32_t color, int width);
    void DrawThickLineOutlined(QPoint from, QPoint to, uint32_t fillColor, uint32_t outlineColor, int width);
    void DrawDirectionArrow(TQZVector2 from, TQZVector2 to, uint32_t fillColor, uint32_t outlineColor,
                            float size);
    void DrawRectangle(const TQZFloatRect& rect, uint32_t color, uint8_t thickness);
    void DrawRectangleLines(const TQZFloatRect& rect, uint32_t color, bool noAlpha);
    void DrawPolygon(const std::vector<QPoint>& points, int high, uint32_t color);
    void FillPolygon(const std::vector<QPoint>& points, int high, uint32_t color);
    void FillVertexPolygon(const TQZScreenVertexList& vertices, int high, uint32_t color);
    void DrawFilledPolygon(const TQZScreenVertexList& vertices, int high, uint32_t outlineColor,
                           bool outline);
    void FillTriangulatedPolygon(const std::vector<QPoint>& points, int pointsHigh,
                                 const std::vector<uint16_t>& indices, int indicesHigh, uint32_t color);
    void DrawQuad(const TQZFloatRect& rect, uint32_t color);
    void DrawQuadTexCoords(const TQZFloatRect& rect, const TQZFloatRect& texRect, uint32_t color);
    void DrawCircle(QPoint centre, uint32_t fillColor, float radius, float z, bool outline,
                    uint32_t outlineColor);
    void DrawCircleSegments(QPoint centre, int segments, float radius, uint32_t fillColor, float z,
                            bool outline, uint32_t outlineColor);
    void DrawHorizontalFadeLine(QPoint centre, int halfLength, int offset, uint8_t red, uint8_t green,
                                uint8_t blue, uint8_t endAlpha, uint8_t centreAlpha);
    void DrawVerticalFadeLine(QPoint centre, int halfLength, int offset, uint8_t red, uint8_t green,
                              uint8_t blue, uint8_t endAlpha, uint8_t centreAlpha);
    void BeginStencilWrite(uint32_t passOp, bool noColorAndDepth);
    void SetStencilTest(uint32_t compareFunc, uint32_t passOp, uint32_t failOp, uint32_t ref);
    void DisableStencil();

    // Text in the current font (FontId).
    void CalcTextRect(const std::string& text, const TQZRect& rect, uint32_t format, TQZRect& textRect);
    void GetCharRects(const std::u16string& text, TRectArray& rects, TQZRect& total);
    void DrawText(const std::string& text, const TQZRect& rect, uint32_t format, bool withBackground,
                  uint32_t textColor, uint32_t backColor, uint32_t frameColor, bool drawString = true,
                  void* sprite = nullptr);
    void DrawTextW(const std::u16string& text, const TQZRect& rect, uint32_t format, bool withBackground,
                   uint32_t textColor, uint32_t backColor, uint32_t frameColor, bool drawString = true,
                   void* sprite = nullptr);
    void DrawLabel(const std::string& text, const TQZRect& rect, uint32_t format, bool withBackground);
    void DrawTextInFloatRect(const std::string& text, TQZFloatRect& rect, uint32_t format, uint32_t textColor,
                             uint32_t backColor, uint32_t frameColor);
    // Draws the glyph quads a batch collected (one draw call per atlas texture) and empties it; a batch of
    // another device is only emptied.
    void DrawGlyphBatch(TQZGLGlyphBatch& batch);

    // Image transfer. Bitmaps are QImages; the raising ones raise through ShowDirectXErrorMessage.
    int CreateSurfaceFromBitmap(const QImage& bitmap);
    int CreateTextureFromBitmap(const QImage& bitmap, QSize size, uint32_t levels);
    // An offscreen surface of the image's size in YUVSurfaceFormat holding its rows; -1 when none was made.
    int CreateSurfaceFromQZImage(const IQZImagePtr& image);
    // Through a temporary surface of MainDirectX; a null image on any failure.
    static QImage CreateBitmapFromQZImage(const IQZImagePtr& image, int width, int height);
    // -1 unless the bitmap is 32-bit; keyColor is a VCL colour (0x00BBGGRR).
    int CreateAlphaTextureFromBitmap(const QImage& bitmap, uint32_t keyColor, int tolerance,
                                     uint8_t keyAlpha);
    // A 32-bit bitmap of the surface stretched to width x height; a null image on any failure.
    QImage CreateBitmapFromD3DSurface(const TQZGLSurfacePtr& surface, int width, int height);
    QImage CreateBitmapFromSurface(int surfaceId, int width, int height);
    QImage CreateBitmapFromTexture(int textureId, int width, int height);
    // Writes value into every pixel by the surface's own pixel size.
    void ColorFill(const TQZGLSurfacePtr& surface, uint32_t value);

    // The GL device (none when creation failed) and the monitor's size in pixels.
    TQZGLDevice* GetDevice() const { return Device.get(); }
    QSize MonitorSize() const;

    // Fields, in the order the device keeps them.
    std::string Name;
    TQZGLCaps Caps;
    std::recursive_mutex DeviceLock;
    bool Usable = true;
    QWidget* Control = nullptr;
    std::string ErrorText;
    TQZScreenVertexList CircleVertices;
    int SmallFontId = -1;
    int Adapter = 0;
    int TrashTextureId = -1;
    std::unique_ptr<TQZGLDevice> Device;
    int LargeFontId = -1;
    float VertexZ = 0;
    int EmptyGlyphWidth = 16;
    TQZGLSurfacePtr BackBuffer;
    int FontId = -1;
    QPoint CircleCentre;
    std::vector<TQZDirectXNotify> Notifications;
    std::atomic<int> UserCount{1};
    int LockCount = 0;
    TQZViewport Viewport;
    int MotionDetectedTextureId = -1, CompanyLogoTextureId = -1, NoDataTextureId = -1,
        WaitingForRefreshTextureId = -1, CameraLostTextureId = -1;
    TQZGLSurfacePtr SavedRenderTarget, SavedDepthStencil;
    bool DepthDetached = false;
    int PeopleTextureId = -1, PrivacyZoneTextureId = -1, OutOfDateTextureId = -1, RecordingTextureId = -1,
        ReducedFpsTextureId = -1, ServerLostTextureId = -1;
    struct {
        uint32_t BlendOp = qzgl::D3DBLENDOP_ADD, DestBlend = 0, AlphaFunc = qzgl::D3DCMP_GREATER,
                 AddressMode = qzgl::D3DTADDRESS_WRAP;
    } States;
    bool UseMonitorSize = false;
    TQZPresentParameters PresentParameters;
    int SwapChainId = -1;
    // How CheckDeviceLost waits while the device is lost: by default it keeps serving queued invocations on
    // the UI thread, so a worker blocked on a call to the UI thread is never stuck; a test gives its own
    // (nil: the default).
    TQZDirectXWaitProc LostWait;

  private:
    HRESULT DrawUP(uint32_t type, uint32_t count, const TQZScreenVertex* vertices);
    void DrawFan(const TQZScreenVertex* vertices, uint32_t count);
    void DrawClosedStrip(const TQZScreenVertex* vertices, uint32_t count, uint32_t color, float z);
    void DrawTextImpl(const QString& text, const TQZRect& rect, uint32_t format, bool withBackground,
                      uint32_t textColor, uint32_t backColor, uint32_t frameColor, bool drawString);
    TQZGLFont* CurrentFont();
    void DoDeviceLost();
    void DoDeviceReset();
    void DoDeviceRelease();
    void UpdateBackBufferSize();
    int m_nextToken = 0;
};

class TQZDirectXManager {
  public:
    TQZDirectXManager() = default;
    ~TQZDirectXManager();
    void CreateForMonitor(int monitor, QWidget* panel, bool lockableBackBuffer);
    // Raises "DirectX not found" for a monitor without a device.
    TQZDirectX* GetByMonitor(int monitor);
    TQZDirectX* GetByControl(QWidget* control);
    TQZDirectX* Primary = nullptr;

  private:
    std::vector<std::pair<int, std::unique_ptr<TQZDirectX>>> m_devices;
};

void InitalizeDirectX();
void FinalizeDirectX();

// The text of a Direct3D result code.
std::string GetDirectXErrorText(HRESULT errorCode);
// Raises "Error!\r\nProc: <ProcName>\r\n Message: <error text>".
[[noreturn]] void ShowDirectXErrorMessage(HRESULT errorCode, const std::string& procName);
// Raises an exception with text when result is a failure code.
void CheckBitmapFail(HRESULT result, const std::string& text);
