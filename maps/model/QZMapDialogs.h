#pragma once

// The dialogs the map views' node commands open. The nodes and their renderers sit below the forms, so the
// forms reach them as procedures in one record; the "maps" module makes the program's record and hands it to
// the client map manager, whose maps answer it (`TQZMap::GetMapDialogs`). A map of a test is given its own.

#include <functional>
#include <memory>

#include "foundation/QZData.h"
#include "maps/model/QZMapNodeRendererIntf.h"
#include "shell/display/QZPaneMaps.h"

class TQZMapNodePTZCameraRenderer;

// A node's properties dialog, run from its renderer's "prop" command in the view.
using TQZModifyMapNodeProc = std::function<void(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                                const IQZMapNodeRendererPtr& renderer)>;
using TQZModifyLocationProc = TQZModifyMapNodeProc;
using TQZModifyMapDetectorProc = TQZModifyMapNodeProc;
// The camera's properties dialog: true when the operator confirmed.
using TQZModifyMapCameraProc = std::function<bool(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                                                  const IQZMapNodeRendererPtr& renderer)>;
// The PTZ camera's "calib" command.
using TQZCalibratePTZMapCameraProc =
    std::function<void(const std::shared_ptr<TQZMapNodePTZCameraRenderer>& renderer)>;
// The radar's configuration dialog: apply is called with each configuration the operator applies; true
// when the operator confirmed.
using TQZMapRadarConfigDialogProc =
    std::function<bool(const IQZDataPtr& config, const std::function<void(const IQZDataPtr&)>& apply)>;

// Each nil: that command opens nothing.
struct TQZMapDialogs {
    TQZModifyLocationProc ModifyLocation;
    TQZModifyMapNodeProc ModifyBuilding;
    TQZModifyMapNodeProc ModifyLevel;
    TQZModifyMapCameraProc ModifyCamera;
    TQZModifyMapDetectorProc ModifyDetector;
    TQZCalibratePTZMapCameraProc CalibratePTZCamera;
    TQZMapRadarConfigDialogProc RadarConfig;
};
using TQZMapDialogsPtr = std::shared_ptr<const TQZMapDialogs>;
