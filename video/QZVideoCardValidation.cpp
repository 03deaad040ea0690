/*
 * Finds out what the graphics card can do and turns the answer into the global drawing settings.
 * Validate_Video_Card takes the capabilities from its caller's function or from ReadVideoCardCaps,
 * which opens a small probe device, and checks them in turn. Shortfalls add to one text, and may
 * also clear bits in DirectXFunctions or select a fallback. A test device then shows whether
 * drawing can start and how much texture memory there is. If the text is still empty, the card is
 * fully supported; otherwise it becomes the body of the message. InitDirectX runs the whole
 * sequence and reports whether monitoring is possible.
 */
#include "video/QZVideoCardValidation.h"

#include <QGuiApplication>
#include <QScreen>
#include <string_view>

#include "foundation/QZDebugLog.h"
#include "video/QZDirectX.h"

using namespace qzgl;

// Indexed by the value of TQZDirectXFunction, so the order must follow that enum.
// GetDisabledFunctions appends an entry for each missing bit, so none may be null.
const char* const DirectXFunctionNames[kDirectXFunctionCount] = {
    "FastZoom",
    "VantriZoom",
    "Drag Images",
    "Image Previews",
    "Draw Detector Infos",
    "Draw Motioninfos",
    "Export images",
    "Multiple Layouts, Background images\r\n    Some DirectX feature may be replace by GDI. (et: MonitorPanel)",
    "Movement path",
};

TQZDirectXFunctions DirectXFunctions = AllDirectXFunctions;
int VideoPixelFormat = 4;
uint32_t YUVSurfaceFormat = D3DFMT_YUY2;
int StretchRectFilter = 2;
// Chosen by Validate_Video_Card: a card without stencil but with any-size textures gets 1, and one
// with neither gets 2.
int PolygonFillMode = 0;
bool StencilSupported = true;
uint32_t MaxAnisotropy = 0;
uint32_t TextureMemoryMB = 0;

namespace {

// Begins with a line break, so each item starts its own line and can be appended to the text as it
// stands.
constexpr std::string_view kBullet = "\r\n  \u2022 ";

} // namespace

const char* VideoCardStateName(TQZVideoCardState state) {
    switch (state) {
    case vcsOk:
        return "vcsOk";
    case vcsLowSupport:
        return "vcsLowSupport";
    default:
        return "vcsCantMonitor";
    }
}

bool ReadVideoCardCaps(TQZVideoCardCaps& caps) {
    // Clears what the caller passed in, so no old values remain after an early return.
    caps = {};
    if (!QGuiApplication::instance() || !QGuiApplication::primaryScreen()) {
        caps.Direct3DAvailable = false;
        return false;
    }
    int depth = QGuiApplication::primaryScreen()->depth();
    // A depth of 24 counts colour bits only and stands for a 32-bit desktop. So 24 becomes 32 and
    // passes the desktop check, while 16 stays 16.
    caps.DesktopBitsPerPixel = depth == 24 ? 32 : depth;
    TQZPresentParameters params;
    // The probe is only asked for its capabilities, so a tiny back buffer will do. It is freed
    // when the function returns.
    params.BackBufferWidth = params.BackBufferHeight = 16;
    std::unique_ptr<TQZGLDevice> probe;
    std::string error;
    if (Failed(TQZGLDevice::Create(QGuiApplication::primaryScreen(), params, probe, error))) {
        DebugPrint("Card test: " + error);
        caps.Direct3DAvailable = false;
        return false;
    }
    const TQZGLCaps& gl = probe->Caps();
    caps.MaxTextureWidth = gl.MaxTextureWidth;
    caps.NonPow2Textures = gl.NonPow2Textures;
    // Both flags come from one value, so on a probed card the two render target messages appear
    // together or not at all.
    caps.RenderTargetSurface = caps.RenderTargetTexture = gl.RenderTargetTextures;
    caps.DepthStencil = gl.StencilBits >= 8;
    caps.ColorWrite = true;
    caps.HardwareRasterization = gl.HardwareRasterization;
    // A maximum of 1 means no anisotropic filtering and is stored as 0; 16 stays 16.
    caps.MaxAnisotropy = gl.MaxAnisotropy > 1 ? gl.MaxAnisotropy : 0;
    caps.StretchFilter = 2;
    caps.DestBlendColor = gl.DestBlendColor;
    // A probed card always has the surface, so the branch for a missing one in Validate_Video_Card
    // is for capabilities supplied by the caller.
    caps.YUY2Surface = true;
    caps.YUY2Conversion = probe->HasYUY2Conversion();
    return true;
}

// Reads the global DirectXFunctions, so it has to run after all checks have cleared their bits.
// With only the third function missing, the text is one bullet with "Drag Images".
void GetDisabledFunctions(std::string& text) {
    text.clear();
    for (int f = 0; f < kDirectXFunctionCount; ++f)
        if (!HasDirectXFunction(DirectXFunctions, TQZDirectXFunction(f)))
            (text += kBullet) += DirectXFunctionNames[f];
}

// Two conditions end the check early, before DirectXValidated is set: a desktop of the wrong
// depth, when messages are on, and a missing 3D device. Later shortfalls are collected so that the
// user sees them in one message.
TQZVideoCardState Validate_Video_Card(uint32_t adapterFormat, bool showMessages,
                                      const TQZVideoCardCapsProc& readCaps) {
    std::string text;
    // Any line added here also rules out vcsOk, which is given only while the text is empty.
    auto line = [&text](const char* exportName, const char* fallback) {
        (text += kBullet) += DirectXMessage(exportName, fallback);
    };
    // Clearing a bit twice does no harm, so each check can name everything it rules out without
    // regard to the others.
    auto remove = [](std::initializer_list<TQZDirectXFunction> members) {
        for (TQZDirectXFunction f : members)
            DirectXFunctions &= ~DXF(f);
    };
    const std::string cantMonitor = DirectXMessage(
        "_rsClientCantMonitoring",
        "So the client has highly limited monitoring functionality. (Monitoring available only in Contol Center)");
    TQZVideoCardState result = vcsCantMonitor;
    TQZVideoCardCaps caps;
    bool read = readCaps ? readCaps(caps) : ReadVideoCardCaps(caps);
    // A desktop of fewer than 32 bits is reported.
    AdapterFormat = adapterFormat;
    // Without messages this test is skipped, and a 16-bit desktop goes on to the checks below.
    if (showMessages && caps.DesktopBitsPerPixel != 32) {
        DirectXFunctions = 0;
        VideoPixelFormat = 2;
        ShowDirectXErrorBox(
            DirectXMessage("_rsDesktopFormatNotSupported",
                           "Your desktop pixel format is not supported. Please change it to 32 bit.") +
            "\r\n" + cantMonitor);
        return vcsCantMonitor;
    }
    // No 3D device: the card cannot be used.
    if (!read || !caps.Direct3DAvailable) {
        // This box does not depend on showMessages.
        ShowDirectXErrorBox(DirectXMessage("_rsCreateD3DError", "Cannot create Direct3D."));
        return vcsCantMonitor;
    }
    // From here the card supports monitoring at least in part.
    result = vcsLowSupport;
    // Textures of at least 256 pixels.
    if (caps.MaxTextureWidth < 256) {
        line("_rsMaxTextureSizeTooLow", "The maximal texture resolution is too low.");
        remove({dxfDrawMotionInfos, dxfMovementPath});
    } else if (caps.MaxTextureWidth < 512) {
        line("_rsMaxTextureSizeTooLow", "The maximal texture resolution is too low.");
        remove({dxfFastZoom, dxfVantriZoom, dxfMovementPath});
    }
    // Textures of any size.
    if (!caps.NonPow2Textures) {
        line("_rsNonPow2Supported", "Cannot support non power of 2 textures.");
        remove({dxfFastZoom, dxfVantriZoom, dxfDrawMotionInfos, dxfMovementPath});
    }
    // Render target surfaces: without them the zooms, drag images, previews and movement path go.
    if (!caps.RenderTargetSurface) {
        line("_rsRenderTargetSurfaceNotSupported", "RenderTarget surface not supported.");
        remove({dxfFastZoom, dxfVantriZoom, dxfDragImages, dxfImagePreviews, dxfMovementPath});
    }
    if (!caps.RenderTargetTexture) {
        line("_rsRenderTargetTextureNotSupported", "RenderTarget texture not supported.");
        remove({dxfFastZoom, dxfVantriZoom, dxfDragImages, dxfImagePreviews, dxfMovementPath});
    }
    // A stencil buffer.
    StencilSupported = caps.DepthStencil;
    // No function is lost without a stencil; only the way polygons are filled changes.
    if (!StencilSupported) line("_rsStencilNotSupported", "Stencil not supported");
    // Colour writes separate from the stencil.
    if (!caps.ColorWrite) line("_rsColorWriteNotSupported", "Separated color write not supported.");
    // How polygons are filled: stencil and colour writes, else any-size textures, else power-of-2 textures.
    PolygonFillMode = StencilSupported && caps.ColorWrite ? 0 : caps.NonPow2Textures ? 1 : 2;
    // Hardware rasterisation.
    if (!caps.HardwareRasterization) {
        // The checks go on after this so that the list is complete. The result stays at
        // vcsCantMonitor because the text is no longer empty.
        line("_rsHWRasterNotSupported", "Cannot support hardware rasterization.");
        DirectXFunctions = 0;
        result = vcsCantMonitor;
    }
    // 12.-14.
    MaxAnisotropy = caps.MaxAnisotropy;
    StretchRectFilter = caps.StretchFilter;
    // Where the destination colour cannot be a blend factor, the factor is one.
    DestBlendFactor = caps.DestBlendColor ? D3DBLEND_DESTCOLOR : D3DBLEND_ONE;
    // Hardware colour conversion.
    const char* conversion =
        "Hardware color conversion is not supported. The client program will emulate it by software.\r\n"
        "     This will significantly reduce performance. Please, upgrade your videocard.";
    if (caps.YUY2Surface) {
        YUVSurfaceFormat = D3DFMT_YUY2;
        if (!caps.YUY2Conversion) {
            line("_rsColorConversionNotSupported", conversion);
            // Falling back to the adapter's format also makes VideoPixelFormat 2 instead of 4
            // further down.
            YUVSurfaceFormat = adapterFormat;
        }
    } else {
        YUVSurfaceFormat = adapterFormat;
        line("_rsColorConversionNotSupported", conversion);
    }
    // The card passed.
    DirectXValidated = true;
    // 17. The test device (our "main form" is the running GUI application).
    if (QGuiApplication::instance()) {
        // Lives only to the end of this block.
        TQZDirectX device(nullptr, 0, "", true, 0, 0, false, false);
        if (device.Usable) {
            // A figure in the capabilities takes precedence; the device is asked only when that is
            // zero.
            uint64_t memory = caps.TextureMemory ? caps.TextureMemory : device.GetAvailableTextureMem();
            // Bytes become whole megabytes, rounded down: 67108864 gives 64, and one byte less
            // than 32 MB gives 31, which is below the limit. The cap keeps the value within 32
            // bits.
            TextureMemoryMB = uint32_t(std::min<uint64_t>(memory >> 20, 0xFFFFFFFFu));
            if (TextureMemoryMB < 32) {
                line("_rsVideMemoryTooLow", "There is not enough video memory to use multiple layouts\r\n"
                                            "     and high resolution background images.");
                remove({dxfMultipleLayouts});
            }
        } else {
            // Adds the device's error to the text as well, so the next test cannot turn this
            // result into vcsOk.
            result = vcsCantMonitor;
            text += "\r\n\r\n" +
                    DirectXMessage("_rsSeriousError",
                                   "Also, this serious error(s) occurred during initialization:") +
                    "\r\n" + device.ErrorText;
        }
    }
    // 18.-19.
    VideoPixelFormat = YUVSurfaceFormat == adapterFormat ? 2 : 4;
    // Until here the result is vcsLowSupport at best.
    if (text.empty()) result = vcsOk;
    // The result shown when the card falls short.
    if (showMessages && result != vcsOk) {
        std::string message =
            DirectXMessage("_rsErrorNotify", "Your videocard does not support the following features:") +
            "\r\n" + text + "\r\n\r\n";
        if (result == vcsCantMonitor) {
            ShowDirectXErrorBox(message + cantMonitor);
            DirectXFunctions = 0;
        } else if (DirectXFunctions != AllDirectXFunctions) {
            // Reached when at least one function was lost. If none was, as with only the stencil
            // missing, the last branch says that the gap is emulated at a cost in speed.
            std::string disabled;
            GetDisabledFunctions(disabled);
            ShowDirectXErrorBox(
                message +
                DirectXMessage("_rsClientOnLowSupport",
                               "So the client program is unable to use the following function(s):") +
                "\r\n" + disabled);
        } else {
            ShowDirectXErrorBox(message +
                                DirectXMessage("_rsEmulateImperfections",
                                               "The client program can emulate this imperfections, but "
                                               "it reduces performance."));
        }
    }
    return result;
}

// Low support counts as success; only vcsCantMonitor returns false. Messages are on, so the user
// learns of any shortfall here.
bool InitDirectX() {
    DebugPrint("Initializing DirectX...");
    InitalizeDirectX();
    DebugPrint("Testing DirectX...");
    TQZVideoCardState state = Validate_Video_Card(D3DFMT_X8R8G8B8, true);
    DebugPrint(std::string("VideoCardState: ") + VideoCardStateName(state));
    return state != vcsCantMonitor;
}
