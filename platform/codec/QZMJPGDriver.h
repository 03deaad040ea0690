#pragma once
// "MJPG": Motion JPEG through libavcodec's encoder. Takes 24- and 32-bit BI_RGB pictures (bottom-up or,
// with a negative height, top-down) and stores every frame as one baseline JPEG (4:2:0, full range), each a
// key frame. Output format: biCompression 'MJPG', biBitCount 24. Quality 0..10000 (default 7500) maps to
// the encoder's quantiser 31..2; the data rate is not followed.
#include <cstdint>

#include "platform/codec/QZVfwTypes.h"

intptr_t MJPGDriverProc(uintptr_t driverId, void* driver, uint32_t message, intptr_t param1, intptr_t param2);
