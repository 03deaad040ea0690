#pragma once
// Debug frame data of the test cameras: the "FrameInfo" record a camera sends with its frames under the
// debug frame detector, with two layers, two OSD values and a layer's pictures (one compressed record, one
// record without "ImageData", one white picture).
#include <cstdint>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// {F0D7B480-DD3C-4A2E-9A8C-6407FCB8CBA5}
inline constexpr TGUID TestFrameInfoDetectorID{
    0xF0D7B480, 0xDD3C, 0x4A2E, {0x9A, 0x8C, 0x64, 0x07, 0xFC, 0xB8, 0xCB, 0xA5}};

// Layer "Shapes" (frame 704 wide): a red disc of radius 40 at (352, 288), a filled green square
// (100, 100)-(200, 200), a one-pixel blue line (400, 100)-(600, 100) and the text "Debug" on a black box at
// (20, 500). Layer "Pictures": "pic 0" over (450, 50)-(650, 150) names the record without "ImageData" (draws
// nothing), "pic 1" the white picture over (450, 400)-(650, 550); the compressed record takes no index.
// OSD: "Fps" "25", "Frame" the frame number.
IQZDataPtr TestFrameInfoRecord(int32_t frameNumber);
// The "MotionInfos" tree of a frame: the record under the detector's braced GUID.
IQZDataPtr TestFrameMotionInfos(int32_t frameNumber);
