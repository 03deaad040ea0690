#pragma once
// Helpers the map view's own units share (QZMapRenderer.cpp, QZMapRendererInput.cpp,
// QZMapRendererCalibration.cpp); nothing outside maps/view includes this header. They live in a namespace of
// their own so that the units can be compiled in one batch.
#include "platform/gl/QZGLMath.h"

namespace qzmapview {

// The identity matrix: drawing and picking in world coordinates.
inline D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

} // namespace qzmapview
