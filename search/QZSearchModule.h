#pragma once
// The event search as a module of the program ("search"): the Alarm Events page's query pages by id, the
// image browsers' cache rule and the cameras' licence-plate dialogs. The thumbnail menu and playback and the
// Movement Path page's maps come from the program's "search-services" module (search links neither maps/ nor
// playback/).
#include "shell/program/QZModules.h"

IQZModulePtr CreateSearchModule();
