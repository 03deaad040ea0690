#pragma once
// Conversions of the three formats that are not one sample per pixel: the colour-filter mosaic (6), the 2 x 2
// YUV cells (7) and the 16 x 16 macroblocks in JPEG 4:2:0 block order (8). The plain-format conversion
// reaches these through ConvertImageImpl; the kernels reuse the plain conversions for the steps they share.
#include <memory>

#include "supportlib/qzimage.h"

namespace kcr {

constexpr bool IsBlockPixelFormat(int format) {
    return format == kPixelFormatRGBBayer || format == kPixelFormatYUVBayerBlock ||
           format == kPixelFormatYUV420Block;
}

// Whether a conversion from -> to involves one of the block or mosaic formats (and so is decided here).
constexpr bool IsBlockFormatPair(int from, int to) {
    return IsBlockPixelFormat(from) || IsBlockPixelFormat(to);
}

// The conversion of a pair with a block or mosaic format on either side; refuses the pairs that have no
// kernel (CException, the source unchanged). Pixels a kernel does not reach (mosaic and cell borders) are 0.
std::unique_ptr<CQZImageImplBase> ConvertBlockImpl(const CQZImageImplBase& source, int format);

// One macroblock expanded into 16 x 16 YUV pixels at target (a row of targetStride samples), each chroma
// value copied to its 2 x 2 pixels; smoothed inside the macroblock when smooth is set, as the RGB path does.
void ExpandMacroblock(const TYUV420Block8& block, TYUV8* target, int targetStride, bool smooth);

} // namespace kcr
