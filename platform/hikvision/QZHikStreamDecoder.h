#pragma once
// The vendor single-thread stream decode layer used by video format 0x8005, built over libavformat's
// program-stream demuxer and FFmpeg's H.264 decoder. It gives the five calls the decoder makes, in their
// order and contract: a handle is created from the stream header, B-frames may be thrown away, stream data
// is put in, and decoded pictures are taken out one by one until there is none; the handle is destroyed last.
// Pictures are planar 4:2:0: the Y plane (rows of Width bytes), then V, then U (rows of Width / 2 bytes).
#include <cstdint>

struct HK_STD_FRAME_INFO {
    uint8_t* pBuf = nullptr; // valid until the next call on the handle
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nFrameType = 0; // 0 key picture, 1 predicted, 2 bidirectional
};

// The stream header is kept, not interpreted: the stream itself says what it holds. bufferSize bounds the
// stream data held between calls. False (and handle untouched) when the arguments are unusable.
bool HK_STD_CreateHandle(const uint8_t* header, int32_t headerLength, int32_t bufferSize, int32_t& handle);
// count > 0 throws away bidirectionally predicted pictures.
bool HK_STD_SetThrowBFrameNum(int32_t handle, int32_t count);
// Our own addition to the layer: the largest picture the stream may declare (the size its camera sends). A
// picture declaring a larger one is not decoded (a decode error of the call that would yield it); width or
// height 0 lifts the bound (the default).
bool HK_STD_SetMaxPictureSize(int32_t handle, int32_t width, int32_t height);
// Appends stream data; false for an unknown handle, a negative size or data beyond the buffer size.
bool HK_STD_InputData(int32_t handle, const uint8_t* data, int32_t size);
// The next decoded picture of the data put in so far; false when there is none.
bool HK_STD_GetOneFrame(int32_t handle, HK_STD_FRAME_INFO& info);
bool HK_STD_DestroyHandle(int32_t handle);
// The error of the handle's last failed call (0 none, 1 bad argument, 2 buffer full, 3 demux, 4 decode).
int32_t HK_STD_GetLastError(int32_t handle);
