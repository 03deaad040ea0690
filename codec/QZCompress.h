#pragma once
// The compressor: the store half of the client's pass-through AVI export.
//
// Input chunk (little-endian): u32 record length L | u32 flags (16 = key frame) | L bytes of the frame
// record's item stream. Stored frame: exactly those L bytes, enciphered as a whole with the frame cipher
// (QZFrameCipher.h); the key-frame state goes into the index flag (AVIIF_KEYFRAME only for flags exactly
// 16), the chunk id is "qz".
//
// Sizes come from the host: lpbiInput->biSizeImage is the input's length, lpbiOutput->biSizeImage the output
// buffer's (the size ICM_COMPRESS_GET_SIZE announced when the host leaves it 0). A chunk whose L + 8 passes
// the input, or whose L passes the output, is refused with -1 and nothing is copied.
#include <cstdint>

#include "codec/QZCodecInstance.h"
#include "codec/QZVfw.h"

// The compress messages (tried third by DriverProc); -400 for any other message.
intptr_t CompressMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2);

// Width x height x bytes per pixel of a format, sides taken without their sign, at most 0x7FFFFFFF.
uint32_t CompressedFrameCapacity(const BITMAPINFOHEADER& format);
