#pragma once
// The program's glue between the event search and the site maps and recorded video ("search-maps"): the event
// search links neither maps/ nor playback/, so the program, which links all three, gives the event-image
// browser its menu (the map view's fast menu) and playback managers, and the Movement Path page its maps and
// map view.
#include "shell/program/QZModules.h"

IQZModulePtr CreateSearchMapsModule();
