#pragma once
// Helpers of the codec driver's fuzz targets (tests/fuzz/targets/codec_*.cpp): the input read piece by piece,
// and the driver driven as a host drives it, through DriverProc, with buffers of exactly the sizes its
// records announce (a host that lies about its own buffers is not what these targets look for).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/QZCodecDriver.h"
#include "codec/QZVfw.h"
#include "video/core/QZVideoFrame.h"

namespace qzfuzz {

// The input read from its front; past its end every read gives zeros.
class TFuzzReader {
  public:
    TFuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    size_t Left() const { return m_size - std::min(m_at, m_size); }
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() {
        const uint16_t low = U8();
        return uint16_t(low | U8() << 8);
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | uint32_t(U16()) << 16;
    }
    // Up to count bytes: fewer at the end of the input.
    std::vector<uint8_t> Bytes(size_t count) {
        count = std::min(count, Left());
        std::vector<uint8_t> bytes(m_data + m_at, m_data + m_at + count);
        m_at += count;
        return bytes;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline intptr_t CodecSend(uintptr_t id, uint32_t message, intptr_t param1 = 0, intptr_t param2 = 0) {
    return DriverProc(id, nullptr, message, param1, param2);
}
template <typename T> intptr_t Param(T* pointer) {
    return reinterpret_cast<intptr_t>(pointer);
}

// An open of the driver in a mode; 0 when refused.
inline uintptr_t CodecOpen(uint32_t mode, uint32_t fccType = ICTYPE_VIDEO) {
    ICOPEN open;
    open.fccType = fccType;
    open.fccHandler = kQRV1;
    open.dwFlags = mode;
    return uintptr_t(CodecSend(0, DRV_OPEN, 0, Param(&open)));
}

// The format of the driver's stored frames (input) or of the 32-bit rows it writes (output).
inline BITMAPINFOHEADER CodecFormat(int32_t width, int32_t height, bool input) {
    BITMAPINFOHEADER format;
    format.biSize = sizeof(BITMAPINFOHEADER);
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 32;
    format.biCompression = input ? kQRV1 : BI_RGB;
    return format;
}

// What a host allocates for an output format: its rows at the bytes per pixel of its bit count.
inline size_t CodecOutputBytes(const BITMAPINFOHEADER& format) {
    return size_t(std::llabs(format.biWidth)) * size_t(std::llabs(format.biHeight)) *
           size_t(format.biBitCount / 8u);
}

// A frame carrying one detector record of every kind the driver draws (second-generation kinds, the
// on-screen display, first-generation kinds), named by CodecFuzzDetectorID(0), (1), ...: the detectors the
// settings file's entries are read for.
IQZVideoFramePtr CodecFuzzDetectorFrame();
TGUID CodecFuzzDetectorID(int index);

} // namespace qzfuzz
