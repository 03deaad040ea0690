#pragma once
// The H.263 decoder of two field layouts: format 0x8000 carries the first field in the upper half of each
// picture and the second in the lower half, format 0x8004 carries interlaced pictures. Full-size pictures of
// 480 lines or more are woven and deinterlaced; a scale-down of the stacked layout uses the first field only.
// Pixel formats 2, 4 and 5. Errors: EQZBoschVideoDecoder "TQZBoschVideoDecoder.DecodeFrame: Invalid
// PixelFormat", "Unable to decode video frame".
#include <cstdint>

#include "video/core/QZAVCodecSupport.h"
#include "video/core/QZVideoDecoder.h"

IQZVideoDecoderPtr CreateBoschVideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
IQZVideoDecoderPtr CreateH263InterlacedVideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);

// Builds the full-size YUV422P frame of a stacked-fields YUV420P picture: luma line g of the upper half
// becomes line 2g and line g of the lower half line 2g + 1; each chroma plane is stretched from the first
// field's chroma lines (the first quarter of the picture's height), each line pair a, b giving the lines
// a, (3a + b)/4, (a + b)/2, (a + 3b)/4 as halving averages; the last source line fills the last four lines.
// False when the picture is not YUV420P or the sizes do not match.
bool RebuildStackedFields(const TQZPicture& source, TQZOwnedPicture& target);
