#pragma once
// The vocabulary of installable video compressors: FourCCs, the bitmap header, the driver and compressor
// messages with their records and result codes, and the entry point every compressor driver offers.
// Records keep the Windows field widths (DWORD = 32 bits); pointers and LPARAM are native. A driver library
// exports the entry point as extern "C" `DriverProc` with the signature of TQZDriverProc, so that the codec
// manager (QZCodecManager.h) finds it with dlsym; in-process drivers are plain functions of that type.
#include <cstddef>
#include <cstdint>

constexpr uint32_t mmioFOURCC(char c0, char c1, char c2, char c3) {
    return uint32_t(uint8_t(c0)) | uint32_t(uint8_t(c1)) << 8 | uint32_t(uint8_t(c2)) << 16 |
           uint32_t(uint8_t(c3)) << 24;
}
constexpr uint16_t aviTWOCC(char c0, char c1) {
    return uint16_t(uint8_t(c0) | uint8_t(c1) << 8);
}

constexpr uint32_t ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');
constexpr uint32_t streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr uint32_t comptypeDIB = mmioFOURCC('D', 'I', 'B', ' ');
constexpr uint32_t BI_RGB = 0;

struct BITMAPINFOHEADER {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The driver entry point: (driver id, driver handle, message, param 1, param 2) -> result. The driver id
// is 0 for driver-wide messages and the value DRV_OPEN answered for an instance's messages.
using TQZDriverProc = intptr_t (*)(uintptr_t driverId, void* driver, uint32_t message, intptr_t param1,
                                   intptr_t param2);
inline constexpr const char* kDriverProcName = "DriverProc";

// Driver messages.
constexpr uint32_t DRV_LOAD = 1;
constexpr uint32_t DRV_ENABLE = 2;
constexpr uint32_t DRV_OPEN = 3;
constexpr uint32_t DRV_CLOSE = 4;
constexpr uint32_t DRV_DISABLE = 5;
constexpr uint32_t DRV_FREE = 6;
constexpr uint32_t DRV_CONFIGURE = 7;
constexpr uint32_t DRV_QUERYCONFIGURE = 8;
constexpr uint32_t DRV_INSTALL = 9;
constexpr uint32_t DRV_REMOVE = 10;
constexpr uint32_t DRV_USER = 0x4000;

// Compressor messages.
constexpr uint32_t ICM_USER = DRV_USER;
constexpr uint32_t ICM_RESERVED = 0x5000;
constexpr uint32_t ICM_GETSTATE = ICM_RESERVED + 0;
constexpr uint32_t ICM_SETSTATE = ICM_RESERVED + 1;
constexpr uint32_t ICM_GETINFO = ICM_RESERVED + 2;
constexpr uint32_t ICM_CONFIGURE = ICM_RESERVED + 10;
constexpr uint32_t ICM_ABOUT = ICM_RESERVED + 11;
constexpr uint32_t ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr uint32_t ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr uint32_t ICM_SETQUALITY = ICM_RESERVED + 32;
constexpr uint32_t ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr uint32_t ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr uint32_t ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr uint32_t ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr uint32_t ICM_COMPRESS = ICM_USER + 8;
constexpr uint32_t ICM_COMPRESS_END = ICM_USER + 9;
constexpr uint32_t ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr uint32_t ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr uint32_t ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr uint32_t ICM_DECOMPRESS = ICM_USER + 13;
constexpr uint32_t ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr uint32_t ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
constexpr uint32_t ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;

// Results.
constexpr intptr_t ICERR_OK = 0;
constexpr intptr_t ICERR_UNSUPPORTED = -1;
constexpr intptr_t ICERR_BADFORMAT = -2;
constexpr intptr_t ICERR_MEMORY = -3;
constexpr intptr_t ICERR_INTERNAL = -4;
constexpr intptr_t ICERR_BADFLAGS = -5;
constexpr intptr_t ICERR_BADPARAM = -6;
constexpr intptr_t ICERR_BADSIZE = -7;
constexpr intptr_t ICERR_ERROR = -100;
constexpr intptr_t ICERR_CUSTOM = -400;

// Open modes (ICOPEN.dwFlags).
constexpr uint32_t ICMODE_COMPRESS = 1;
constexpr uint32_t ICMODE_DECOMPRESS = 2;
constexpr uint32_t ICMODE_FASTDECOMPRESS = 3;
constexpr uint32_t ICMODE_QUERY = 4;

// Capabilities (ICINFO.dwFlags).
constexpr uint32_t VIDCF_QUALITY = 0x0001;
constexpr uint32_t VIDCF_CRUNCH = 0x0002;
constexpr uint32_t VIDCF_TEMPORAL = 0x0004;
constexpr uint32_t VIDCF_COMPRESSFRAMES = 0x0008;
constexpr uint32_t VIDCF_DRAW = 0x0010;
constexpr uint32_t VIDCF_FASTTEMPORALC = 0x0020;
constexpr uint32_t VIDCF_FASTTEMPORALD = 0x0080;

constexpr uint32_t ICQUALITY_LOW = 0;
constexpr uint32_t ICQUALITY_HIGH = 10000;
constexpr uint32_t ICQUALITY_DEFAULT = 0xFFFFFFFF;

// ICCOMPRESS.dwFlags: the caller asks for a key frame.
constexpr uint32_t ICCOMPRESS_KEYFRAME = 0x00000001;
// Index flag of a key frame (ICCOMPRESS.lpdwFlags, AVI index entries).
constexpr uint32_t AVIIF_KEYFRAME = 0x00000010;

struct ICOPEN {
    uint32_t dwSize = sizeof(ICOPEN);
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwVersion = 0;
    uint32_t dwFlags = 0;
    intptr_t dwError = 0;
    void* pV1Reserved = nullptr;
    void* pV2Reserved = nullptr;
    uint32_t dnDevNode = 0;
};

// 568 bytes: the texts are UTF-16.
struct ICINFO {
    uint32_t dwSize = 0;
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint32_t dwVersion = 0;
    uint32_t dwVersionICM = 0;
    char16_t szName[16] = {};
    char16_t szDescription[128] = {};
    char16_t szDriver[128] = {};
};
static_assert(sizeof(ICINFO) == 568);

// One frame to compress. The caller sets lpbiInput->biSizeImage to the input's byte length and
// lpbiOutput->biSizeImage to the output buffer's capacity; the compressor answers the bytes it wrote in
// lpbiOutput->biSizeImage and must never write past that capacity.
struct ICCOMPRESS {
    uint32_t dwFlags = 0;
    BITMAPINFOHEADER* lpbiOutput = nullptr;
    void* lpOutput = nullptr;
    BITMAPINFOHEADER* lpbiInput = nullptr;
    const void* lpInput = nullptr;
    uint32_t* lpckid = nullptr;
    uint32_t* lpdwFlags = nullptr;
    int32_t lFrameNum = 0;
    uint32_t dwFrameSize = 0;
    uint32_t dwQuality = 0;
    BITMAPINFOHEADER* lpbiPrev = nullptr;
    const void* lpPrev = nullptr;
};

// A UTF-16 copy of an ASCII text into a fixed field, cut to its length minus the terminator.
template <size_t N> void CopyDriverText(char16_t (&field)[N], const char* text) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < N; ++i)
        field[i] = char16_t(uint8_t(text[i]));
    for (; i < N; ++i)
        field[i] = 0;
}
