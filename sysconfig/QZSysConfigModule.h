#pragma once
// The system configuration as a module of the program ("sysconfig"): the System Configuration frame's control
// centre with its pages. The alarm and map editor pages join it through their own modules' slots, which the
// centre reads when it is made, so neither is required here.
#include "shell/program/QZModules.h"

IQZModulePtr CreateSysConfigModule();
