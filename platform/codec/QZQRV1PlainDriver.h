#pragma once
// The in-process stand-in for the QRV1 codec driver library, used when that library is not installed and
// by tests: it takes the same input chunks and answers the same compressor messages, but stores each frame
// record as it came (no cipher). Input chunk: a 32-bit record length L, 32-bit flags, then L record bytes;
// the stored frame is exactly those L bytes, index flag AVIIF_KEYFRAME only for flags exactly 16, chunk id
// aviTWOCC('q','z'). A chunk whose L does not fit its input (lpbiInput->biSizeImage) or the output capacity
// (lpbiOutput->biSizeImage) is refused with ICERR_BADSIZE and nothing is copied.
#include <cstdint>

#include "platform/codec/QZVfwTypes.h"

inline constexpr uint32_t kQRV1FourCC = mmioFOURCC('Q', 'R', 'V', '1');

intptr_t QRV1PlainDriverProc(uintptr_t driverId, void* driver, uint32_t message, intptr_t param1,
                             intptr_t param2);
// Instances open now (tests check that every open is closed).
int QRV1PlainDriverOpenInstances();
