#include "maps/store/QZMapVertex.h"

TQZMapVertex CreateMapVertex(float x, float y, float z, float tu, float tv, uint32_t colour) {
    TQZMapVertex v;
    v.x = x, v.y = y, v.z = z;
    v.nx = 0, v.ny = 1, v.nz = 0;
    v.diffuse = colour;
    v.specular = 0;
    v.u = tu, v.v = tv;
    return v;
}

void CreateMapVertexRect(const D3DXVECTOR3& centre, const D3DXVECTOR2& size, uint32_t colour,
                         TQZMapVertex v[4]) {
    const float w = size.x / 2, h = size.y / 2;
    v[0] = CreateMapVertex(centre.x - w, centre.y, centre.z + h, 0, 0, colour);
    v[1] = CreateMapVertex(centre.x + w, centre.y, centre.z + h, 1, 0, colour);
    v[2] = CreateMapVertex(centre.x + w, centre.y, centre.z - h, 1, 1, colour);
    v[3] = CreateMapVertex(centre.x - w, centre.y, centre.z - h, 0, 1, colour);
}
