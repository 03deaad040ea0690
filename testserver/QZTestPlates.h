#pragma once
// Licence-plate records of the fourth test camera (320 x 240), under the licence-plate detector
// {79B982C8-E0F0-4C54-BACE-5FA2E099D75D}. The script repeats every kQZTestAnalyticsLoop frames, by step:
// - 0 to 19: "QZ 4711", valid, 87 %, plate colours red (0x0000FF as a Windows colour) on white characters,
//   the plate frame in the upper left;
// - 20 to 29: invalid ("Valid" false, no text, no frame);
// - 30 to 39: "NOFRAME" valid without "PlateFrame", back and character colours equal (green);
// - 40 to 59: "GRP 22" valid, group 2 in 0x0000FF (red), the plate frame in the lower right;
// - 60 to 79: an Arabic plate (PlateType "plArabic") whose "CustomData" gives the format "ABC-123";
// - 80 to 99: invalid.
// Every record carries a recognition "Mask" rectangle and the picture size.
#include <cstdint>

#include "foundation/QZData.h"

inline constexpr int32_t kQZTestPlateWidth = 320, kQZTestPlateHeight = 240;
// The Arabic plate's text.
inline constexpr const char* kQZTestArabicPlate = "\u0623 \u0628 \u0663\u0662\u0661";

// {"Class": "AlarmDetectorLicensePlateRecognition", "Data": ...} of the frame.
IQZDataPtr TestPlateRecord(int32_t frameNumber);
// The plate record named by the licence-plate detector's GUID.
IQZDataPtr TestPlateMotionInfos(int32_t frameNumber);
