// Virtual coordinates and the choice of a scale-down factor. Every deliverable that draws detector geometry
// converts with these functions, so the arithmetic is fixed to the bit: 32-bit two's-complement products that
// wrap around, and divisions that truncate toward zero.
#include <cstdint>
#include <limits>

#include "supportlib/base_exports.h"
#include "supportlib/qzimage.h"

namespace kcr {

namespace {

// 32-bit arithmetic that wraps around instead of being undefined on overflow.
int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// Truncating division; the one quotient that does not fit 32 bits wraps like the rest.
int32_t TruncDiv(int32_t numerator, int32_t denominator) {
  if (denominator == 0) return 0;  // a size of 0 is never passed; answer 0 instead of trapping
  if (denominator == -1) return WrapMul(numerator, -1);
  return numerator / denominator;
}

int32_t PixelByVirtual(int32_t virtualCoordinate, int32_t size) {
  return TruncDiv(WrapAdd(WrapMul(virtualCoordinate, size), kVirtualSize / 2), kVirtualSize);
}

int32_t VirtualByPixel(int32_t pixel, int32_t size) {
  return TruncDiv(WrapAdd(WrapMul(pixel, kVirtualSize), TruncDiv(size, 2)), size);
}

}  // namespace

int GetScaleDownFactor(int wanted, int big, int small) {
  if (wanted <= 0 || big <= 0 || small <= 0) throw CException("scale-down size must be positive");
  if (wanted > big) return 1;  // never enlarge
  int factor = 1;
  while (big > wanted && big % 2 == 0 && small % 2 == 0) {
    big /= 2;
    small /= 2;
    factor *= 2;
  }
  // The previous, twice as large step wins when it is nearer to the wanted length; a tie keeps the smaller
  // picture. Compared in 64 bits: with sides past 2^30 the doubled side would wrap and could turn a factor of
  // 1 into 0, which callers divide by.
  const int64_t shortBy = int64_t{wanted} - big;
  const int64_t previousLongBy = 2 * int64_t{big} - wanted;
  if (shortBy > previousLongBy && factor > 1) return factor / 2;
  return factor;
}

int D_GetPixelXByVirtualX(int virtualX, int width) { return PixelByVirtual(virtualX, width); }
int D_GetPixelYByVirtualY(int virtualY, int height) { return PixelByVirtual(virtualY, height); }
int D_GetVirtualXByPixelX(int pixelX, int width) { return VirtualByPixel(pixelX, width); }
int D_GetVirtualYByPixelY(int pixelY, int height) { return VirtualByPixel(pixelY, height); }

int D_GetScaleDown_ByPixel(int wanted, int dx, int dy) {
  return TranslateExceptions([&] { return dx >= dy ? GetScaleDownFactor(wanted, dx, dy) : GetScaleDownFactor(wanted, dy, dx); });
}

int D_GetScaleDown_ByPixel(int wanted, int pixelFormat, int dxInPixels, int dyInPixels) {
  return TranslateExceptions([&] {
    const int sampleDx = GetSampleDxOf(pixelFormat);
    const int sampleDy = GetSampleDyOf(pixelFormat);
    if (dxInPixels % sampleDx != 0 || dyInPixels % sampleDy != 0)
      throw CException("image size is not a whole number of samples");
    // The halving works on whole samples, so block formats stop where a side in samples turns odd.
    if (dxInPixels >= dyInPixels)
      return GetScaleDownFactor(wanted / sampleDx, dxInPixels / sampleDx, dyInPixels / sampleDy);
    return GetScaleDownFactor(wanted / sampleDy, dyInPixels / sampleDy, dxInPixels / sampleDx);
  });
}

int D_GetScaleDown_ByPixel(int wanted, const CQZImage* image) {
  return TranslateExceptions([&] {
    if (!image) throw CException("image is null");
    const CQZImageImplBase& impl = image->Impl();
    if (impl.GetDxInPixels() >= impl.GetDyInPixels())
      return GetScaleDownFactor(wanted / impl.GetSampleDx(), impl.GetDxInSamples(), impl.GetDyInSamples());
    return GetScaleDownFactor(wanted / impl.GetSampleDy(), impl.GetDyInSamples(), impl.GetDxInSamples());
  });
}

}  // namespace kcr
