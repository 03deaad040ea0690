#pragma once
// Recorded video as two modules of the program. "timeline" sets the main frame's time line factory;
// "playback" requires it and decorates that factory so that the process-wide playback manager binds to the
// main window, and links the displays, the main frame and the instant playback to the manager, the displays'
// export dialogs, the "Options" page's bandwidth frame, and the "Slideshow" tab with its own playback manager
// maker.
#include "shell/program/QZModules.h"

IQZModulePtr CreateTimeLineModule();
IQZModulePtr CreatePlaybackModule();
