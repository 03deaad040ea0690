#pragma once
// Foreign-format decoders. The decoder choice (QZVideoDecoder.*) reaches them only through these factories.
#include <cstdint>

#include "video/core/QZVideoDecoder.h"

// The decoder of a foreign format code (0x8000 and up); firstData is the payload of the stream's first frame.
// A code without decoder raises EQZVideoMonitoringException "Unknown video format (%d)".
IQZVideoDecoderPtr CreateForeignVideoDecoder(const IQZMemPtr& firstData, int32_t videoFormat, int32_t scaleDown);
// The decoder of own MJPEG frames that carry a plain JPEG; it always decodes at full size.
IQZVideoDecoderPtr CreateMJPEGVideoDecoder();
