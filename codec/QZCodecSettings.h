#pragma once
// The driver's process-wide switches and the six exported settings functions a host that knows the driver
// may call besides DriverProc. SaveInstancesMotionInfo keeps the overlay choices of every open instance in
// the instance manager, LoadInstancesMotionInfo gives them back by position; ShowInstancePopup shows an
// open decompressor's popup at a screen point.
#include <cstdint>
#include <string>

#include "codec/QZVfw.h"
#include "foundation/QZData.h"

extern "C" {
QZ_CODEC_EXPORT bool SetCreateTrayIconOnLoad(bool value);
QZ_CODEC_EXPORT bool SetDecompressKeyFrameOnly(bool value);
QZ_CODEC_EXPORT void SetDecompressScale(int32_t value);
QZ_CODEC_EXPORT void ShowInstancePopup(int32_t index, int32_t x, int32_t y);
QZ_CODEC_EXPORT void SaveInstancesMotionInfo();
QZ_CODEC_EXPORT void LoadInstancesMotionInfo();
}

// The driver's data folder: QZ_CODEC_DIR when set, else the folder of the driver library itself.
std::string CodecDataFolder();
// The per-user folder the settings file falls back to when the data folder is not writable.
std::string CodecUserFolder();
// The settings file all instances share, "QuorvaneVideoCodecSettings.qzd": in the data folder when that is
// writable, else in the per-user folder.
std::string CodecSettingsFileName();
// Writes the tree to the settings file (through a temporary file in the same folder renamed over it, so
// that instances ending together never leave a torn file). Raises on failure.
void WriteCodecSettingsFile(const IQZDataPtr& tree);
// The settings file's tree (the data folder's file, else the per-user folder's); nullptr when neither
// exists. Raises when a file exists but cannot be read.
IQZDataPtr ReadCodecSettingsFile();

bool CreateTrayIconOnLoad();
bool DecompressKeyFrameOnly();
int32_t DecompressScale();
