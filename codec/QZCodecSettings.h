#pragma once
// The driver's process-wide switches and the six exported settings functions a host that knows the driver
// may call besides DriverProc. SaveInstancesMotionInfo keeps the overlay choices of every open instance in
// the instance manager, LoadInstancesMotionInfo gives them back by position; the instance popup comes with
// the forms and does nothing yet.
#include <cstdint>

#include "codec/QZVfw.h"

extern "C" {
QZ_CODEC_EXPORT bool SetCreateTrayIconOnLoad(bool value);
QZ_CODEC_EXPORT bool SetDecompressKeyFrameOnly(bool value);
QZ_CODEC_EXPORT void SetDecompressScale(int32_t value);
QZ_CODEC_EXPORT void ShowInstancePopup(int32_t index, int32_t x, int32_t y);
QZ_CODEC_EXPORT void SaveInstancesMotionInfo();
QZ_CODEC_EXPORT void LoadInstancesMotionInfo();
}

bool CreateTrayIconOnLoad();
bool DecompressKeyFrameOnly();
int32_t DecompressScale();
