#pragma once
// The driver side of the installable-compressor vocabulary. The values shared with the codec manager
// (FourCCs, the bitmap header, ICOPEN, ICINFO, ICCOMPRESS, DRV_*, the compress and information ICM_*,
// ICERR_*) are defined once, in platform/codec/QZVfwTypes.h; this header adds what only a driver answers: the
// draw and extended-decompress messages, the palette messages and the decompress flags. Records keep the
// Windows field widths; pointers and LPARAM are native.
#include <cstdint>

#include "platform/codec/QZVfwTypes.h"

// Marks the driver library's entry points; everything else stays inside it (the version script agrees).
#define QZ_CODEC_EXPORT __attribute__((visibility("default")))

// The driver's FourCC: its fccHandler and the biCompression of its stored frames.
inline constexpr uint32_t kQRV1 = mmioFOURCC('Q', 'R', 'V', '1');
// The chunk code of a stored frame ("qz").
inline constexpr uint16_t kQRV1ChunkTwoCC = aviTWOCC('q', 'z');

// Decompress messages not in the shared header.
constexpr uint32_t ICM_DECOMPRESS_SET_PALETTE = ICM_USER + 29;
constexpr uint32_t ICM_DECOMPRESS_GET_PALETTE = ICM_USER + 30;

// Draw messages (the driver refuses them all).
constexpr uint32_t ICM_DRAW_BEGIN = ICM_USER + 15;
constexpr uint32_t ICM_DRAW_GET_PALETTE = ICM_USER + 16;
constexpr uint32_t ICM_DRAW_START = ICM_USER + 18;
constexpr uint32_t ICM_DRAW_STOP = ICM_USER + 19;
constexpr uint32_t ICM_DRAW_END = ICM_USER + 21;
constexpr uint32_t ICM_DRAW_QUERY = ICM_USER + 31;
constexpr uint32_t ICM_DRAW_GETTIME = ICM_USER + 32;
constexpr uint32_t ICM_DRAW = ICM_USER + 33;
constexpr uint32_t ICM_DRAW_WINDOW = ICM_USER + 34;
constexpr uint32_t ICM_DRAW_SETTIME = ICM_USER + 35;
constexpr uint32_t ICM_DRAW_REALIZE = ICM_USER + 36;
constexpr uint32_t ICM_DRAW_FLUSH = ICM_USER + 37;
constexpr uint32_t ICM_DRAW_RENDERBUFFER = ICM_USER + 38;
constexpr uint32_t ICM_DRAW_START_PLAY = ICM_USER + 39;
constexpr uint32_t ICM_DRAW_STOP_PLAY = ICM_USER + 40;
constexpr uint32_t ICM_GETBUFFERSWANTED = ICM_USER + 41;
constexpr uint32_t ICM_DRAW_SUGGESTFORMAT = ICM_USER + 50;
constexpr uint32_t ICM_DRAW_CHANGEPALETTE = ICM_USER + 51;
constexpr uint32_t ICM_DECOMPRESSEX_BEGIN = ICM_USER + 60;
constexpr uint32_t ICM_DECOMPRESSEX_QUERY = ICM_USER + 61;
constexpr uint32_t ICM_DECOMPRESSEX = ICM_USER + 62;
constexpr uint32_t ICM_DECOMPRESSEX_END = ICM_USER + 63;
constexpr uint32_t ICM_SET_STATUS_PROC = ICM_USER + 72;

// A decompressor's "do not draw this frame".
constexpr intptr_t ICERR_DONTDRAW = 1;

// ICDECOMPRESS.dwFlags.
constexpr uint32_t ICDECOMPRESS_HURRYUP = 0x80000000;
constexpr uint32_t ICDECOMPRESS_UPDATE = 0x40000000;
constexpr uint32_t ICDECOMPRESS_PREROLL = 0x20000000;
constexpr uint32_t ICDECOMPRESS_NULLFRAME = 0x10000000;
constexpr uint32_t ICDECOMPRESS_NOTKEYFRAME = 0x08000000;

// One frame to decompress.
struct ICDECOMPRESS {
    uint32_t dwFlags = 0;
    BITMAPINFOHEADER* lpbiInput = nullptr;
    void* lpInput = nullptr;
    BITMAPINFOHEADER* lpbiOutput = nullptr;
    void* lpOutput = nullptr;
    uint32_t ckid = 0;
};

// The ICINFO and ICCOMPRESS records' Windows sizes on this platform, checked where the driver fills them.
static_assert(sizeof(ICINFO) == 568);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
