#pragma once
// Own-format frames of video formats 5 (MPEG-4) and 6 (H.264): the 112-byte own frame header followed by the
// compressed picture. The decoder hands the bytes after the header to the FFmpeg decoder of the matching
// foreign format (0x8001 or 0x8002). The codec driver's build of the own-codec decoder factory
// (CreateQZVideoDecoder with QZ_CODEC_DRIVER) sends these formats here; the client's build does not decode
// them.
#include <cstdint>

#include "video/core/QZVideoDecoder.h"

inline constexpr int32_t kVideoFormatOwnMPEG4 = 5;
inline constexpr int32_t kVideoFormatOwnH264 = 6;

// The decoder of one of the two formats, made from the stream's first frame. A frame whose header names
// another video format than the one the decoder was made for raises EQZVideoMonitoringException
// "Unknown video format (%d)"; a frame no longer than its header raises EQZVideoDecoder
// "DecodeImage: Invalid frame". Any other format raises the unknown-format error at once.
IQZVideoDecoderPtr CreateQuorvaneMPEGVideoDecoder(int32_t videoFormat, const IQZMemPtr& firstFrame,
                                                  int32_t scaleDown);
