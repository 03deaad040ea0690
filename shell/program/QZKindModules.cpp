/*
 * Wraps each folder's install procedure in a module whose only step is Install, and hands what the
 * procedure returns to UndoOnStop, so that the kinds go again when the module stops.
 */
#include "shell/program/QZKindModules.h"

#include "analytics/QZMotionInfos.h"
#include "devices/QZClientDevices.h"

IQZModulePtr CreateAnalyticsModule() {
    return MakeModule({.Name = "analytics", .Install = [](TQZModuleSlots& moduleSlots) {
                           moduleSlots.UndoOnStop(InstallDetectorKinds());
                       }});
}

IQZModulePtr CreateDevicesModule() {
    return MakeModule(
        {.Name = "devices", .Requires = {"analytics"}, .Install = [](TQZModuleSlots& moduleSlots) {
             moduleSlots.UndoOnStop(InstallClientDeviceKinds());
         }});
}
