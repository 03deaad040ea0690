#pragma once
// The alarm configuration as a module of the program ("alarms"): the kind pages by wire class name and the
// control centre's alarm pages.
#include "shell/program/QZModules.h"

IQZModulePtr CreateAlarmsModule();
