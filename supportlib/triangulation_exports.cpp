/*
 * Exposes CTriangulation to callers as flat functions over a raw pointer. Each call does its work
 * in a lambda handed to TranslateExceptions, so exceptions from the argument checks here and from
 * the object itself leave through one place. A caller creates the object, initialises it once,
 * adds points and then asks for estimates; before Init, points are dropped and an estimate comes
 * out as zeros.
 */
#include "supportlib/triangulation_exports.h"

#include <algorithm>

#include "supportlib/base_exports.h"
#include "supportlib/triangulation.h"

namespace kcr {

namespace {

CTriangulation& Object(CTriangulation* triangulation) {
    if (triangulation == nullptr) throw CException("Using null-pointer");
    return *triangulation;
}

} // namespace

CTriangulation* D_TRIANGULATION_Create() {
    return TranslateExceptions([] { return new CTriangulation; });
}

void D_TRIANGULATION_Init(CTriangulation* triangulation, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, int32_t valueCount) {
    TranslateExceptions([&] { Object(triangulation).Init(left, top, right, bottom, valueCount); });
}

void D_TRIANGULATION_AddPoint(CTriangulation* triangulation, int32_t x, int32_t y, float* values,
                              int32_t count) {
    TranslateExceptions([&] {
        CTriangulation& object = Object(triangulation);
        // The caller's array is read only as far as it says it reaches.
        if (count < 0) throw CException("Invalid value count");
        if (count > 0 && values == nullptr) throw CException("Using null-pointer");
        // A null array with count 0 gives an empty vector. A point whose count differs from Init's
        // valueCount is still inserted, but is treated as having no values until Finalize
        // extrapolates them.
        object.AddPoint({x, y}, CTriangulation::ValueVector(values, values + count));
    });
}

void D_TRIANGULATION_Finalize(CTriangulation* triangulation) {
    TranslateExceptions([&] { Object(triangulation).Finalize(); });
}

void D_TRIANGULATION_Estimate(CTriangulation* triangulation, float* out, int32_t count, int32_t x,
                              int32_t y) {
    TranslateExceptions([&] {
        CTriangulation& object = Object(triangulation);
        if (count <= 0) return;
        if (out == nullptr) throw CException("Using null-pointer");
        CTriangulation::ValueVector estimate;
        object.Estimate({x, y}, estimate);
        // With two values per point, asking for 3 writes three zeros, and asking for 1 writes only
        // the first value.
        if (estimate.size() < static_cast<size_t>(count))
            std::fill(out, out + count, 0.0f);
        else
            std::copy(estimate.begin(), estimate.begin() + count, out);
    });
}

void D_TRIANGULATION_Destroy(CTriangulation* triangulation) {
    TranslateExceptions([&] { delete triangulation; });
}

} // namespace kcr
