#pragma once
// The site maps as a module of the program ("maps"): the client map manager made on every connect and the
// panes' maps, the node kinds with their projectors and dialogs, the map view for the panes, the "Maps"
// page's tree and the control centre's map editor page.
#include "shell/program/QZModules.h"

IQZModulePtr CreateMapsModule();
