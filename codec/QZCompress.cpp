/*
 * Answers the host's compress messages. CompressMessage picks the case, GetFormat and
 * CompressedFrameCapacity announce the output's format and size, and Compress takes the record out
 * of its chunk, enciphers it in the output buffer and reports its length, key-frame state and
 * chunk id. No frame depends on the one before it; a frame key must be loaded first, or
 * ApplyFrameCipher raises.
 */
#include "codec/QZCompress.h"

#include <cstdlib>
#include <cstring>

#include "codec/QZFrameCipher.h"

namespace {

constexpr uint32_t kChunkHeaderSize = 8;

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A null output asks for the header size alone, so it is tested before the input, which may then
// be null too.
intptr_t GetFormat(const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) {
    if (!output) return sizeof(BITMAPINFOHEADER) + 4;
    if (!input) return ICERR_BADFORMAT;
    std::memcpy(output, input, sizeof(BITMAPINFOHEADER));
    output->biBitCount = 32;
    output->biCompression = kQRV1;
    output->biSizeImage = CompressedFrameCapacity(*input);
    return ICERR_OK;
}

intptr_t Compress(ICCOMPRESS* params) {
    if (!params || !params->lpbiInput || !params->lpInput || !params->lpbiOutput || !params->lpOutput)
        return ICERR_UNSUPPORTED;
    const uint32_t inputLength = params->lpbiInput->biSizeImage;
    if (inputLength < kChunkHeaderSize) return ICERR_UNSUPPORTED;
    const auto* input = static_cast<const uint8_t*>(params->lpInput);
    const uint32_t length = LoadU32(input);
    const uint32_t flags = LoadU32(input + 4);
    uint32_t capacity = params->lpbiOutput->biSizeImage;
    if (capacity == 0) capacity = CompressedFrameCapacity(*params->lpbiInput);
    // The sum is made in 64 bits: a length of 0xFFFFFFFC plus 8 would wrap to 4 in 32 bits and
    // pass the test.
    if (uint64_t(length) + kChunkHeaderSize > inputLength || length > capacity) return ICERR_UNSUPPORTED;

    auto* output = static_cast<uint8_t*>(params->lpOutput);
    if (length > 0) std::memcpy(output, input + kChunkHeaderSize, length);
    try {
        // Works in place on the copy, so the host's input stays as it was. An empty record comes
        // here too, so a missing key is reported for it as well.
        ApplyFrameCipher(output, length);
    } catch (...) {
        // The host is told of the failure; the record stays out of its buffer all the same.
        std::memset(output, 0, length);
        throw;
    }
    // Written after the cipher has succeeded: when it throws, the host's output header is
    // unchanged.
    params->lpbiOutput->biBitCount = 32;
    params->lpbiOutput->biSizeImage = length;
    params->lpbiOutput->biCompression = kQRV1;
    if (params->lpdwFlags) *params->lpdwFlags = flags == AVIIF_KEYFRAME ? AVIIF_KEYFRAME : 0;
    if (params->lpckid) *params->lpckid = kQRV1ChunkTwoCC;
    return ICERR_OK;
}

} // namespace

uint32_t CompressedFrameCapacity(const BITMAPINFOHEADER& format) {
    // The sides are widened before the sign goes; 1920 x -1080 at 32 bits gives 8294400.
    const uint64_t size = uint64_t(std::llabs(format.biWidth)) * uint64_t(std::llabs(format.biHeight)) *
                          uint64_t(format.biBitCount / 8u);
    return size > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(size);
}

intptr_t CompressMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2) {
    const auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(param1);
    switch (message) {
    case ICM_COMPRESS_GET_FORMAT:
        return GetFormat(input, reinterpret_cast<BITMAPINFOHEADER*>(param2));
    case ICM_COMPRESS_GET_SIZE:
        return input ? intptr_t(CompressedFrameCapacity(*input)) : 0;
    case ICM_COMPRESS_QUERY:
        return input && input->biCompression == kQRV1 ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_BEGIN:
        // Begins do not add up: from 0, two begins and one end leave 0.
        if (instance && instance->BeginCount.load() <= 0) instance->BeginCount.store(1);
        return ICERR_OK;
    case ICM_COMPRESS:
        return Compress(reinterpret_cast<ICCOMPRESS*>(param1));
    case ICM_COMPRESS_END:
        if (instance && instance->BeginCount.load() != 0) instance->BeginCount.fetch_sub(1);
        return ICERR_OK;
    case ICM_COMPRESS_FRAMES_INFO:
        return ICERR_UNSUPPORTED;
    default:
        return ICERR_CUSTOM;
    }
}
