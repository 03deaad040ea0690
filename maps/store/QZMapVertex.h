#pragma once
// The two map vertex builders that the picture tiles of the item store need. They belong with the map render
// utilities (maps/view/QZMapRenderUtils.h, which includes this header), but the store lies below the view
// in the link order, so they live here.
#include <cstdint>

#include "platform/gl/QZGLMath.h"
#include "platform/gl/QZGLTypes.h"

// A map vertex with that position, texture coordinates and diffuse colour; its normal points up (0, 1, 0),
// the map plane's normal, and its specular colour is 0, so it shows the same lit or unlit.
TQZMapVertex CreateMapVertex(float x, float y, float z, float tu, float tv, uint32_t colour);
// A horizontal rectangle at the centre's height, corners (-W/2, +H/2), (+W/2, +H/2), (+W/2, -H/2), (-W/2,
// -H/2) in x and z with texture coordinates (0, 0), (1, 0), (1, 1), (0, 1): as a fan its texture's top is at
// +z.
void CreateMapVertexRect(const D3DXVECTOR3& centre, const D3DXVECTOR2& size, uint32_t colour,
                         TQZMapVertex v[4]);
