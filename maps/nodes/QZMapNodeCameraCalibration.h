#pragma once
// A camera node renderer as the camera the map view's camera-calibration view looks through: the view reads
// and writes the camera node through it and switches the renderer's calibration view.
#include "maps/nodes/QZMapNodeCameraRenderer.h"

// Nil without a renderer.
IQZMapCalibratedCameraPtr CreateMapCalibratedCamera(const TQZMapNodeCameraRendererPtr& renderer);
