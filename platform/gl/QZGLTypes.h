#pragma once
// Values of the rendering device layer. The renderer above was designed around Direct3D 9, so the layer
// speaks its vocabulary: result codes, formats, pools, usages, render and sampler states and primitive
// types keep their Direct3D 9 numbers, and the renderer reads as it was designed. Colours are 0xAARRGGBB;
// pixel coordinates have their origin at the top left, pixel centres on whole numbers.
#include <cstdint>
#include <string>

using HRESULT = int32_t;

namespace qzgl {

constexpr HRESULT MakeResult(uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_INVALIDCALL = MakeResult(0x8876086C);
constexpr HRESULT D3DERR_DEVICELOST = MakeResult(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = MakeResult(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = MakeResult(0x8876086A);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeResult(0x8876017C);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MakeResult(0x88760827);
constexpr HRESULT D3DERR_NOTFOUND = MakeResult(0x88760866);
constexpr HRESULT D3DERR_WASSTILLDRAWING = MakeResult(0x8876021C);
constexpr HRESULT D3DXERR_INVALIDDATA = MakeResult(0x88760B59);
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);

constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

// The symbolic name of a known result code; empty for an unknown one.
std::string ResultName(HRESULT hr);

// Formats.
constexpr uint32_t D3DFMT_UNKNOWN = 0;
constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DFMT_X8R8G8B8 = 22;
constexpr uint32_t D3DFMT_D24S8 = 75;
constexpr uint32_t D3DFMT_YUY2 = 0x32595559; // 'Y','U','Y','2'
// Bytes per pixel of a colour format (YUY2: 2); 0 for a format the layer does not hold.
int FormatPixelSize(uint32_t format);

// Pools and usages.
constexpr uint32_t D3DPOOL_DEFAULT = 0;
constexpr uint32_t D3DPOOL_MANAGED = 1;
constexpr uint32_t D3DPOOL_SYSTEMMEM = 2;
constexpr uint32_t D3DUSAGE_RENDERTARGET = 1;
constexpr uint32_t D3DUSAGE_DEPTHSTENCIL = 2;
constexpr uint32_t D3DUSAGE_DYNAMIC = 0x200;

// Clear flags.
constexpr uint32_t D3DCLEAR_TARGET = 1;
constexpr uint32_t D3DCLEAR_ZBUFFER = 2;
constexpr uint32_t D3DCLEAR_STENCIL = 4;

// Render states.
enum : uint32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_COUNT = 256,
};
// Fill modes, cull modes, compare functions, blend factors and operations, stencil operations.
enum : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS,
    D3DCMP_EQUAL,
    D3DCMP_LESSEQUAL,
    D3DCMP_GREATER,
    D3DCMP_NOTEQUAL,
    D3DCMP_GREATEREQUAL,
    D3DCMP_ALWAYS
};
enum : uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE,
    D3DBLEND_SRCCOLOR,
    D3DBLEND_INVSRCCOLOR,
    D3DBLEND_SRCALPHA,
    D3DBLEND_INVSRCALPHA,
    D3DBLEND_DESTALPHA,
    D3DBLEND_INVDESTALPHA,
    D3DBLEND_DESTCOLOR,
    D3DBLEND_INVDESTCOLOR
};
enum : uint32_t { D3DBLENDOP_ADD = 1, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX };
enum : uint32_t {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO,
    D3DSTENCILOP_REPLACE,
    D3DSTENCILOP_INCRSAT,
    D3DSTENCILOP_DECRSAT,
    D3DSTENCILOP_INVERT,
    D3DSTENCILOP_INCR,
    D3DSTENCILOP_DECR
};

// Sampler states of stage 0 and their values.
enum : uint32_t { D3DSAMP_ADDRESSU = 1, D3DSAMP_ADDRESSV = 2, D3DSAMP_MAGFILTER = 5, D3DSAMP_MINFILTER = 6,
                  D3DSAMP_MIPFILTER = 7, D3DSAMP_COUNT = 14 };
enum : uint32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER };
enum : uint32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };

// Primitive types.
enum : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST,
    D3DPT_LINESTRIP,
    D3DPT_TRIANGLELIST,
    D3DPT_TRIANGLESTRIP,
    D3DPT_TRIANGLEFAN
};
// The one vertex format the layer draws: pre-transformed, coloured, one texture coordinate pair.
constexpr uint32_t D3DFVF_SCREENVERTEX = 0x144;

// Present parameters, reduced to what the renderer sets.
constexpr uint32_t D3DSWAPEFFECT_COPY = 3;
constexpr uint32_t D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

} // namespace qzgl

// A screen vertex: x, y in pixels, z 0..1, rhw 1, colour 0xAARRGGBB, texture coordinates u, v. 28 bytes.
struct TQZScreenVertex {
    float x = 0, y = 0, z = 0, rhw = 1.0f;
    uint32_t color = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(TQZScreenVertex) == 28);

struct TQZRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const TQZRect&) const = default;
};

struct TQZViewport {
    uint32_t X = 0, Y = 0, Width = 0, Height = 0;
    float MinZ = 0, MaxZ = 1.0f;
    bool operator==(const TQZViewport&) const = default;
};

struct TQZPresentParameters {
    uint32_t BackBufferWidth = 0;
    uint32_t BackBufferHeight = 0;
    uint32_t BackBufferFormat = qzgl::D3DFMT_X8R8G8B8;
    uint32_t BackBufferCount = 1;
    uint32_t MultiSampleType = 0;
    uint32_t MultiSampleQuality = 0;
    uint32_t SwapEffect = qzgl::D3DSWAPEFFECT_COPY;
    void* DeviceWindow = nullptr; // a QWindow*, none for the device itself
    bool Windowed = true;
    bool EnableAutoDepthStencil = true;
    uint32_t AutoDepthStencilFormat = qzgl::D3DFMT_D24S8;
    uint32_t Flags = 0;
    uint32_t FullScreenRefreshRateInHz = 0;
    uint32_t PresentationInterval = qzgl::D3DPRESENT_INTERVAL_IMMEDIATE;
};

// Locked pixels of a surface or texture level: Bits points at the first row, Pitch bytes apart.
struct TQZLockedRect {
    int32_t Pitch = 0;
    uint8_t* Bits = nullptr;
};
