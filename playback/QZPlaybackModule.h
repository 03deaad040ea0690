#pragma once
// Recorded video as three modules of the program. "codecs" is the codec manager's: the video compressors the
// export loads (a driver library on first use) are freed when the modules stop, while the program's
// foundation still runs, rather than at the process's exit. "timeline" sets the main frame's time line
// factory; "playback" requires both and decorates that factory so that the process-wide playback manager
// binds to the main window, and links the displays, the main frame and the instant playback to the manager,
// the displays' export dialogs, the "Options" page's bandwidth frame, and the "Slideshow" tab with its own
// playback manager maker; it adds the start's last step, the process-wide playback manager's
// (InitClientPlaybackMgr, undone by DoneClientPlaybackMgr), to the start list that the "shell" module runs.
#include "shell/program/QZModules.h"

IQZModulePtr CreateCodecsModule();
IQZModulePtr CreateTimeLineModule();
IQZModulePtr CreatePlaybackModule();
