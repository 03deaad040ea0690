#pragma once
// The own frame format: every frame of the own codecs is one memory block starting with the 112-byte
// CodecFrameHeader, followed by a payload that depends on the video format. This unit is the one place that
// reads and writes the header, reads the changed-block list of difference frames, and splits the old
// four-layer frames (formats 0 and 4) into layers and joins them again.
//
// All integers in a frame are little-endian. Offsets, sizes and counts read from a frame are checked against
// the frame before they are used; a frame that does not hold what its header claims is refused.
#include <cstdint>
#include <vector>

#include "supportlib/qzlib_export.h"

namespace kcr {

class CQZMem;

// Video format codes (signed 16-bit at header byte 24).
constexpr int kVideoFormatMJPEGOld = 0;
constexpr int kVideoFormatMJPEG = 3;
constexpr int kVideoFormatMJPEGDiffOld = 4;
constexpr int kVideoFormatMJPEGDiff = 7;

constexpr int kFrameHeaderSize = 112;
// The payload view D_GetFrameInfo hands out starts inside the header, at this byte.
constexpr int kFramePayloadViewOffset = 64;
constexpr int kLayerTableSize = 112;
constexpr int kLayerCount = 4;
constexpr int kLayerBlockHeaderSize = 32;

struct CodecFrameHeader {
    int32_t headerKind = 0;
    int32_t frameSize = 0;
    int32_t headerSize = kFrameHeaderSize;
    uint8_t requestValue[8] = {};
    int16_t videoFormat = 0;
    int16_t frameType = 0; // 0 key frame, 1 difference frame
    int16_t frameTypeCopy = 0;
    int16_t addedHeaderMark = 0;
    int32_t width = 0;
    int32_t height = 0;
    int16_t quality = 0;
    int16_t blockSize = 0;
    int32_t pictureOffset = 0;
    int32_t changedBlocks = 0;
    int32_t listSize = 0;
    int32_t pictureSize = 0;

    // Clears the 112 bytes at frame and writes the fields.
    void Write(unsigned char* frame) const;
    static CodecFrameHeader Read(const unsigned char* frame);
};

// Little-endian access to frame bytes.
inline int32_t GetInt32LE(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}
inline int16_t GetInt16LE(const unsigned char* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}
inline uint16_t GetUInt16LE(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void PutInt32LE(unsigned char* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void PutInt16LE(unsigned char* p, int16_t value) {
    const auto v = static_cast<uint16_t>(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The bytes of a frame block, refused (CException) when the block is null, holds no data or is shorter than
// minimumSize (at least the header).
const unsigned char* FrameBytes(const CQZMem* frame, int minimumSize = kFrameHeaderSize);
// Empties block and resizes it to size bytes without keeping its old content; returns its bytes.
unsigned char* ResetBlock(CQZMem& block, int size);

// The changed-block list of a difference frame: N, E escapes {position, steps}, B bits per packed value, then
// the packed values. Block indices are coded as base + value; an escape at position i raises base by
// steps x 2^B before value i is read.
struct ChangedBlockEscape {
    uint16_t position = 0;
    uint16_t steps = 0;
};
constexpr int kChangedBlockListFixedSize = 12;
constexpr int kMaxChangedBlockBits = 16;
// Bytes of the packed values of count indices of bits each.
int ChangedBlockPackedSize(int bits, int count);
// Bytes of a whole list.
int ChangedBlockListSize(int bits, int count, int escapes);
// Reads a list of size bytes and returns the block indices. Refuses (CException) a list whose counts do not
// fit its size, bits above 16, escapes out of order, or indices that do not strictly increase or reach
// blockCount.
std::vector<int32_t> ReadChangedBlockList(const unsigned char* list, int size, int32_t blockCount);

// ---- Exports ----

QZLIB_EXPORT int D_GetVideoFormat(CQZMem* frame);
// Nothing is done for a null frame. The payload block (when not null) becomes a view of the frame from
// byte 64.
QZLIB_EXPORT void D_GetFrameInfo(CQZMem* frame, int& width, int& height, int& videoFormat, int& frameType,
                                 int& keyFlag, CQZMem* payload);
QZLIB_EXPORT void D_GetFrameInfo(const void* data, int size, int& width, int& height, int& videoFormat,
                                 int& frameType, int& keyFlag, void*& payload, int& payloadSize);
QZLIB_EXPORT int D_GetLayerCount(CQZMem* frame);
QZLIB_EXPORT void D_GetLayerSizes(CQZMem* frame, int32_t sizes[kLayerCount]);
// The caller owns the four blocks and destroys them with D_QZMEM_Destroy.
QZLIB_EXPORT int D_DecomposeToLayers(CQZMem* frame, CQZMem* layers[kLayerCount]);
QZLIB_EXPORT void D_ComposeFromLayers(CQZMem* target, CQZMem* const layers[], int count);
QZLIB_EXPORT void D_Add_Header_to_JPEG_stream(CQZMem* target, const void* jpeg, int size);

} // namespace kcr
