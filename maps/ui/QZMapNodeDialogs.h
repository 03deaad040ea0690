#pragma once
// The node dialogs of the site maps: the location, building and level dialogs (their modify forms open from
// the node renderers' properties commands) and the camera and detector dialogs the map editor page calls.
#include "maps/model/QZMapDialogs.h"
#include "maps/ui/QZAddMapBuildingForm.h"
#include "maps/ui/QZAddMapCameraForm.h"
#include "maps/ui/QZAddMapDetectorForm.h"
#include "maps/ui/QZAddMapLevelForm.h"
#include "maps/ui/QZAddMapSiteForm.h"

// The program's map dialogs: what the node renderers' properties commands, the PTZ camera's "calib" and the
// radar's "config" open. The "maps" module makes one record and hands it to the client map manager; a test
// gives its map one with SetMapDialogs.
TQZMapDialogsPtr CreateMapNodeDialogs();
