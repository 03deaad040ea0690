#pragma once
// The modules the client program is made of, one line each; the program and the modules' test start the same
// list (docs/ARCHITECTURE.md, "Modules").
#include <string>
#include <vector>

#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"

// Adds the program's modules to modules; the shell's runs ClientInit over services with the command line's
// arguments. Gives the shell's module (its main window, once started).
TQZShellModule& AddClientModules(TQZModuleRegistry& modules, IQZClientServices& services,
                                 const std::vector<std::string>& arguments);
