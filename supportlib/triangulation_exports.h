#pragma once
// The D_TRIANGULATION_ exports: a triangulation object behind a pointer the caller never looks into.
// Every export reports a failure as LibraryError.
#include <cstdint>

#include "supportlib/qzlib_export.h"

namespace kcr {

class CTriangulation;

// A new, uninitialised object; release it with D_TRIANGULATION_Destroy.
QZLIB_EXPORT CTriangulation* D_TRIANGULATION_Create();
// The rectangle (points are accepted with left <= x < right, top <= y < bottom) and the values per point.
QZLIB_EXPORT void D_TRIANGULATION_Init(CTriangulation* triangulation, int32_t left, int32_t top,
                                       int32_t right, int32_t bottom, int32_t valueCount);
// Adds the point with a copy of count values.
QZLIB_EXPORT void D_TRIANGULATION_AddPoint(CTriangulation* triangulation, int32_t x, int32_t y, float* values,
                                           int32_t count);
QZLIB_EXPORT void D_TRIANGULATION_Finalize(CTriangulation* triangulation);
// Writes count values for (x, y); all zeros when the estimate has fewer values than asked for.
QZLIB_EXPORT void D_TRIANGULATION_Estimate(CTriangulation* triangulation, float* out, int32_t count,
                                           int32_t x, int32_t y);
// Null is ignored.
QZLIB_EXPORT void D_TRIANGULATION_Destroy(CTriangulation* triangulation);

} // namespace kcr
