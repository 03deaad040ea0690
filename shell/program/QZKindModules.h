#pragma once
// The detector kinds and the device kinds as modules of the program. Their folders (analytics/, devices/)
// lie below the shell, where the module registry lives, so the shell makes their modules from the install
// procedures the folders give:
// - "analytics": the detector kinds a frame's records draw through, and the frame record's factory hook
//   (`InstallDetectorKinds`);
// - "devices" (requires "analytics"): the device and camera factories, the cameras' settings dialogs and
//   hooks, and the auto PTZ hint kept in the process's local settings store (`InstallClientDeviceKinds`).
// The "shell" module (QZClientProgram.h) requires both, so they start before it.
#include "shell/program/QZModules.h"

IQZModulePtr CreateAnalyticsModule();
IQZModulePtr CreateDevicesModule();
