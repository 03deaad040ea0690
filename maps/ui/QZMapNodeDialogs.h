#pragma once
// The node dialogs of the site maps: the location, building and level dialogs (their modify forms open from
// the node renderers' properties commands) and the camera and detector dialogs the map editor page calls.
#include "foundation/QZUndo.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapCameraForm.h"
#include "maps/ui/QZAddMapDetectorForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"

// Installs the node dialogs that the node renderers' properties commands open and the map editor page's add
// dialogs (the maps module; tests too). The returned procedure puts the ones it replaced back.
TQZUndoProc InstallMapNodeDialogs();
