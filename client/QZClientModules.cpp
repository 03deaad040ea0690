#include "shell/main/QZClientModules.h"

#include "alarms/QZAlarmsModule.h"
#include "maps/QZMapsModule.h"
#include "playback/QZPlaybackModule.h"
#include "search/QZSearchModule.h"
#include "shell/program/QZKindModules.h"
#include "shell/main/QZSearchMapsModule.h"
#include "sysconfig/QZSysConfigModule.h"

void AddClientModules(TQZModuleRegistry& modules) {
    modules.Add(CreateAnalyticsModule());  // the detector kinds a frame's records draw through
    modules.Add(CreateDevicesModule());    // the device and camera kinds and the cameras' dialogs
    modules.Add(CreateCodecsModule());     // the video compressors the export loads
    modules.Add(CreateTimeLineModule());   // the playback page's time line
    modules.Add(CreatePlaybackModule());   // recorded video: links, export, bandwidth, slide show
    modules.Add(CreateAlarmsModule());     // the alarm configuration's pages
    modules.Add(CreateSysConfigModule());  // the System Configuration mode's control centre
    modules.Add(CreateSearchModule());     // the event search's pages
    modules.Add(CreateMapsModule());       // the site maps
    modules.Add(CreateSearchMapsModule()); // the event search's maps, menu and playback
}
