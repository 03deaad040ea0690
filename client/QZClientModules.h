#pragma once
// The modules the client program is made of, one line each; the program and the modules' test start the same
// list (docs/ARCHITECTURE.md, "Modules").
#include "shell/program/QZModules.h"

void AddClientModules(TQZModuleRegistry& modules);
