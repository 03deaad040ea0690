#pragma once
// Values of the rendering device layer. The renderer above was designed around Direct3D 9, so the layer
// speaks its vocabulary: result codes, formats, pools, usages, render and sampler states and primitive
// types keep their Direct3D 9 numbers, and the renderer reads as it was designed. Colours are 0xAARRGGBB;
// pixel coordinates have their origin at the top left, pixel centres on whole numbers.
#include <cstdint>
#include <string>

using HRESULT = int32_t;

namespace qzgl {

constexpr HRESULT MakeResult(uint32_t code) {
    return static_cast<HRESULT>(code);
}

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

// Colours from channels, as Direct3D builds them.
constexpr uint32_t D3DCOLOR_ARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}
constexpr uint32_t D3DCOLOR_XRGB(uint32_t r, uint32_t g, uint32_t b) {
    return D3DCOLOR_ARGB(0xFF, r, g, b);
}

constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

// The symbolic name of a known result code; empty for an unknown one.
std::string ResultName(HRESULT hr);

// Formats (index formats for indexed draws from user memory).
constexpr uint32_t D3DFMT_UNKNOWN = 0;
constexpr uint32_t D3DFMT_INDEX16 = 101;
constexpr uint32_t D3DFMT_INDEX32 = 102;
constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DFMT_X8R8G8B8 = 22;
constexpr uint32_t D3DFMT_R5G6B5 = 23;
constexpr uint32_t D3DFMT_X1R5G5B5 = 24;
constexpr uint32_t D3DFMT_A1R5G5B5 = 25;
constexpr uint32_t D3DFMT_A4R4G4B4 = 26;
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
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_COUNT = 256,
};
// Fill modes, shading, material colour sources, cull modes, compare functions, blend factors and operations,
// stencil operations.
enum : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum : uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
enum : uint32_t { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };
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
enum : uint32_t {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT,
    D3DBLENDOP_REVSUBTRACT,
    D3DBLENDOP_MIN,
    D3DBLENDOP_MAX
};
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

// Sampler states of stage 0 and their values. D3DTEXF_ANISOTROPIC filters linearly with the stage's
// D3DSAMP_MAXANISOTROPY, capped by the card's TQZGLCaps::MaxAnisotropy.
enum : uint32_t {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_COUNT = 14
};
enum : uint32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER };
enum : uint32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2, D3DTEXF_ANISOTROPIC = 3 };

// Texture stage states of stage 0, their operations and arguments.
enum : uint32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    D3DTSS_COUNT = 33
};
enum : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
};
enum : uint32_t {
    D3DTA_SELECTMASK = 0x0F,
    D3DTA_DIFFUSE = 0,
    D3DTA_CURRENT = 1,
    D3DTA_TEXTURE = 2,
    D3DTA_TFACTOR = 3,
    D3DTA_SPECULAR = 4,
    D3DTA_COMPLEMENT = 0x10,
    D3DTA_ALPHAREPLICATE = 0x20,
};
// Where stage 0 takes its texture coordinates (the low 16 bits name the vertex's coordinate set) and how the
// texture transform treats them.
enum : uint32_t {
    D3DTSS_TCI_PASSTHRU = 0,
    D3DTSS_TCI_CAMERASPACENORMAL = 0x10000,
    D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000,
};
enum : uint32_t {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    D3DTTFF_PROJECTED = 256,
};

// Transform states.
enum : uint32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_TEXTURE0 = 16, D3DTS_WORLD = 256 };

// Lights.
enum : uint32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };
constexpr uint32_t kMaxActiveLights = 8;

// Primitive types.
enum : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST,
    D3DPT_LINESTRIP,
    D3DPT_TRIANGLELIST,
    D3DPT_TRIANGLESTRIP,
    D3DPT_TRIANGLEFAN
};
// Flexible vertex format bits and the layouts the renderer draws: the pre-transformed screen vertex
// (x, y, z, rhw, colour, u, v: 28 bytes), the map vertex (position, normal, diffuse, specular, u, v: 40
// bytes) and the mesh vertex (position, normal, u, v: 32 bytes).
enum : uint32_t {
    D3DFVF_XYZ = 0x002,
    D3DFVF_XYZRHW = 0x004,
    D3DFVF_POSITION_MASK = 0x00E,
    D3DFVF_NORMAL = 0x010,
    D3DFVF_DIFFUSE = 0x040,
    D3DFVF_SPECULAR = 0x080,
    D3DFVF_TEXCOUNT_MASK = 0xF00,
    D3DFVF_TEX0 = 0x000,
    D3DFVF_TEX1 = 0x100,
};
constexpr uint32_t D3DFVF_SCREENVERTEX = 0x144;
constexpr uint32_t D3DFVF_MAPVERTEX = 0x1D2;
constexpr uint32_t D3DFVF_MESHVERTEX = 0x112;
// The size in bytes of a vertex of a format; 0 for a format the layer does not draw (untransformed vertices
// need D3DFVF_XYZ, at most one texture coordinate pair; pre-transformed ones only the screen-vertex layout).
uint32_t FVFVertexSize(uint32_t fvf);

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

// A map vertex (D3DFVF_MAPVERTEX). 40 bytes.
struct TQZMapVertex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    uint32_t diffuse = 0, specular = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(TQZMapVertex) == 40);

// A mesh vertex (D3DFVF_MESHVERTEX). 32 bytes.
struct TQZMeshVertex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(TQZMeshVertex) == 32);

// Colours as four floats (r, g, b, a: 0..1), vectors, lights and materials as Direct3D 9 holds them.
struct D3DCOLORVALUE {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const D3DCOLORVALUE&) const = default;
};
struct D3DVECTOR {
    float x = 0, y = 0, z = 0;
    bool operator==(const D3DVECTOR&) const = default;
};
struct D3DLIGHT9 {
    uint32_t Type = qzgl::D3DLIGHT_DIRECTIONAL;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range = 0, Falloff = 0, Attenuation0 = 0, Attenuation1 = 0, Attenuation2 = 0, Theta = 0, Phi = 0;
    bool operator==(const D3DLIGHT9&) const = default;
};
struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power = 0;
    bool operator==(const D3DMATERIAL9&) const = default;
};
// A 4 x 4 matrix of row vectors (m[row][column]); points are multiplied from the left (p x M).
struct D3DMATRIX {
    float m[4][4] = {};
    bool operator==(const D3DMATRIX&) const = default;
};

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
