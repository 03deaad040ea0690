#pragma once
// The decoder of format 0x8005 over the vendor stream decode layer (platform/hikvision). The first frame
// starts with an int32 header length L and the stream header; the rest of it and every later frame is stream
// data. Every picture the layer yields replaces the previous one, so the frame's last picture is returned.
// Pixel formats 1, 2, 4 and 5. Errors: EQZHikvisionVideoDecoder "Unable to decode video frame".
#include <cstdint>

#include "video/core/QZVideoDecoder.h"

IQZVideoDecoderPtr CreateHikvisionVideoDecoder(int32_t scaleDown);
// The largest picture the decoder's frames may declare: the size their header gives (what the camera sends).
// A picture whose stream declares a larger one is not decoded (the frame gives no picture of it), before the
// codec sizes anything; width or height 0 lifts the bound. Nothing for other decoders.
void BoundHikvisionVideoDecoderPicture(IQZVideoDecoder& decoder, int32_t width, int32_t height);
