#pragma once
// Foreign-format decoders over FFmpeg. The decoder choice (QZVideoDecoder.*) reaches them through
// CreateForeignVideoDecoder and CreateMJPEGVideoDecoder; the other factories name one decoder each.
#include <cstdint>

#include "video/core/QZVideoDecoder.h"

// The decoder of a foreign format code (0x8000 and up); firstData is the payload of the stream's first frame.
// A code without decoder raises EQZVideoMonitoringException "Unknown video format (%d)".
IQZVideoDecoderPtr CreateForeignVideoDecoder(const IQZMemPtr& firstData, int32_t videoFormat,
                                             int32_t scaleDown);

// Formats 0x8001, 0x8002 and 0x8006. Pixel formats 1, 2, 4 and 5; a scale-down above 1 needs YUV420P
// pictures. Errors: EQZAVCodecVideoDecoder "Invalid PixelFormat", "Unable to decode video frame".
IQZVideoDecoderPtr CreateMPEG4VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
IQZVideoDecoderPtr CreateH264VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
IQZVideoDecoderPtr CreateMPEG2VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
// Format 0x8003: an int32 length L, then two H.264 fields of L and of the remaining bytes. Below scale-down 2
// both fields are woven into one deinterlaced picture (pixel formats 2, 4, 5); from 2 on the first field
// alone is decoded at half the vertical scale-down, which keeps the picture's proportions.
IQZVideoDecoderPtr CreateVarnexH264VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
// Format 3 frames that carry a plain JPEG after the 112-byte own header; any other frame goes to the own
// codec. It always decodes at full size.
IQZVideoDecoderPtr CreateMJPEGVideoDecoder();
