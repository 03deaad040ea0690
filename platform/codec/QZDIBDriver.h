#pragma once
// "DIB ": full frames, uncompressed. Takes 24- and 32-bit BI_RGB pictures and stores them as they are
// (output format = input format), every frame a key frame; its description is "Full Frames (Uncompressed)".
#include <cstdint>

#include "platform/codec/QZVfwTypes.h"

intptr_t DIBDriverProc(uintptr_t driverId, void* driver, uint32_t message, intptr_t param1, intptr_t param2);
// Bytes of a BI_RGB picture of a format: rows of whole 32-bit words; 0 when the sizes are unusable.
uint32_t DIBImageSize(const BITMAPINFOHEADER& format);
