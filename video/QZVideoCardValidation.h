#pragma once
// The card test run once at start-up: what the graphics card cannot carry is switched off, the pixel format
// in which video is decoded for display is chosen, the card's limits go into unit variables, and the user
// hears of every deficit in one message.
#include <cstdint>
#include <functional>
#include <string>

enum TQZVideoCardState { vcsOk = 0, vcsLowSupport = 1, vcsCantMonitor = 2 };
const char* VideoCardStateName(TQZVideoCardState state);

enum TQZDirectXFunction {
    dxfFastZoom,
    dxfVantriZoom,
    dxfDragImages,
    dxfImagePreviews,
    dxfDrawDetectorInfos,
    dxfDrawMotionInfos,
    dxfExportImages,
    dxfMultipleLayouts,
    dxfMovementPath,
};
constexpr int kDirectXFunctionCount = 9;
// A set of TQZDirectXFunction, one bit per member.
using TQZDirectXFunctions = uint32_t;
constexpr TQZDirectXFunctions AllDirectXFunctions = (1u << kDirectXFunctionCount) - 1;
constexpr TQZDirectXFunctions DXF(TQZDirectXFunction f) {
    return 1u << f;
}
inline bool HasDirectXFunction(TQZDirectXFunctions set, TQZDirectXFunction f) {
    return (set & DXF(f)) != 0;
}
extern const char* const DirectXFunctionNames[kDirectXFunctionCount];

// Unit variables set by the card test.
extern TQZDirectXFunctions DirectXFunctions;
extern int VideoPixelFormat; // 4 YUYV or 2 RGB32: the format in which displays decode
extern uint32_t YUVSurfaceFormat;
extern int StretchRectFilter; // 0, 1 point or 2 linear
extern int PolygonFillMode;   // 0, 1 or 2
extern bool StencilSupported;
extern uint32_t MaxAnisotropy;
extern uint32_t TextureMemoryMB;

// What the card offers, as the card test asks it. ReadVideoCardCaps fills it from a GL context on the
// primary screen; a test gives the card test a procedure that fills its own record.
struct TQZVideoCardCaps {
    bool Direct3DAvailable = true; // a context can be made at all
    int DesktopBitsPerPixel = 32;  // 24 and 32 count as 32
    uint32_t MaxTextureWidth = 0;
    bool NonPow2Textures = true;
    bool RenderTargetSurface = true;
    bool RenderTargetTexture = true;
    bool DepthStencil = true;
    bool ColorWrite = true;
    bool HardwareRasterization = true; // an OpenGL 3.3 context, software renderers included
    uint32_t MaxAnisotropy = 0;        // 0: no anisotropic filtering
    int StretchFilter = 2;             // 2 linear, 1 point, 0 none
    bool DestBlendColor = true;
    bool YUY2Surface = true;
    bool YUY2Conversion = true; // the YUYV conversion program links
    uint64_t TextureMemory = 0; // bytes; 0: ask the test device
};
bool ReadVideoCardCaps(TQZVideoCardCaps& caps);
using TQZVideoCardCapsProc = std::function<bool(TQZVideoCardCaps& caps)>;

// readCaps asks the card (nil: ReadVideoCardCaps).
TQZVideoCardState Validate_Video_Card(uint32_t adapterFormat, bool showMessages,
                                      const TQZVideoCardCapsProc& readCaps = ReadVideoCardCaps);
// A bullet line for every member missing from DirectXFunctions; empty when all nine are allowed.
void GetDisabledFunctions(std::string& text);

// Start-up: logs, initialises the renderer, tests the card and logs the state; true unless the card cannot
// monitor at all.
bool InitDirectX();
