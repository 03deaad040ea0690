#include "client/QZClientModules.h"

#include <memory>

#include "alarms/QZAlarmsModule.h"
#include "client/QZSearchMapsModule.h"
#include "maps/QZMapsModule.h"
#include "playback/QZPlaybackModule.h"
#include "search/QZSearchModule.h"
#include "shell/program/QZKindModules.h"
#include "sysconfig/QZSysConfigModule.h"

TQZShellModule& AddClientModules(TQZModuleRegistry& modules, IQZClientServices& services,
                                 const std::vector<std::string>& arguments) {
    auto shell = std::make_unique<TQZShellModule>(services, arguments);
    TQZShellModule& shellModule = *shell;
    modules.Add(CreateAnalyticsModule());  // the detector kinds a frame's records draw through
    modules.Add(CreateDevicesModule());    // the device and camera kinds and the cameras' dialogs
    modules.Add(CreateCodecsModule());     // the video compressors the export loads; freed after ClientDone
    modules.Add(std::move(shell));         // the main window, ClientInit and ClientDone
    modules.Add(CreateTimeLineModule());   // the playback page's time line
    modules.Add(CreatePlaybackModule());   // recorded video: links, export, bandwidth, slide show
    modules.Add(CreateAlarmsModule());     // the alarm configuration's pages
    modules.Add(CreateSysConfigModule());  // the System Configuration mode's control centre
    modules.Add(CreateSearchModule());     // the event search's pages
    modules.Add(CreateMapsModule());       // the site maps
    modules.Add(CreateSearchMapsModule()); // the event search's maps, menu and playback
    return shellModule;
}
