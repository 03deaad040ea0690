/*
 * Answers the compressor messages for uncompressed video without keeping any state: video opens
 * all get the same id, and a frame is compressed by one bounded memcpy. Driver messages are
 * answered first, then the id is checked, and only then is the compressor message dispatched. The
 * query, format, size and begin answers share one format test, and the size announced to the
 * caller comes from the same function that later sets the length of the copy.
 */
#include "platform/codec/QZDIBDriver.h"

#include <cstdlib>
#include <cstring>

#include "platform/codec/QZDriverSupport.h"

namespace {

bool Accepts(const BITMAPINFOHEADER* format) {
    return format && format->biSize >= sizeof(BITMAPINFOHEADER) && format->biCompression == BI_RGB &&
           (format->biBitCount == 24 || format->biBitCount == 32) && format->biWidth > 0 &&
           format->biHeight != 0 && DIBImageSize(*format) != 0;
}

// Every instance is the same; the id only has to be neither 0 nor 1.
constexpr intptr_t kInstanceId = 2;

} // namespace

// The arithmetic is 64-bit so that large 24- and 32-bit pictures can't wrap before the range
// check; a total above 0x7FFFFFFF becomes 0, which the callers treat as a refusal. A row of 3
// pixels at 24 bits is 72 bits, rounded up to 3 words, so 12 bytes.
uint32_t DIBImageSize(const BITMAPINFOHEADER& format) {
    if (format.biWidth <= 0 || format.biHeight == 0 || format.biBitCount == 0) return 0;
    const uint64_t stride = (uint64_t(format.biWidth) * format.biBitCount + 31) / 32 * 4;
    const uint64_t size = stride * uint64_t(std::abs(int64_t(format.biHeight)));
    return size > 0x7FFFFFFFu ? 0 : uint32_t(size);
}

intptr_t DIBDriverProc(uintptr_t driverId, void*, uint32_t message, intptr_t param1, intptr_t param2) {
    auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(param1);
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_CLOSE:
        return 1;
    case DRV_OPEN:
        return OpenDriverInstance(param2, [](const ICOPEN&) { return kInstanceId; });
    default:
        break;
    }
    // An open without an ICOPEN answers 1, so compressor messages carrying that id, or 0, stop
    // here.
    if (driverId != uintptr_t(kInstanceId)) return ICERR_UNSUPPORTED;
    switch (message) {
    case ICM_GETINFO:
        return DriverInfo(param1, comptypeDIB, 0, "Full Frames", "Full Frames (Uncompressed)");
    case ICM_COMPRESS_QUERY:
        return Accepts(input) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
        auto* output = reinterpret_cast<BITMAPINFOHEADER*>(param2);
        if (!output) return sizeof(BITMAPINFOHEADER);
        if (!Accepts(input)) return ICERR_BADFORMAT;
        *output = *input;
        output->biSize = sizeof(BITMAPINFOHEADER);
        output->biSizeImage = DIBImageSize(*input);
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
        return Accepts(input) ? intptr_t(DIBImageSize(*input)) : 0;
    case ICM_COMPRESS_BEGIN:
        return Accepts(input) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_END:
        return ICERR_OK;
    case ICM_COMPRESS: {
        auto* params = reinterpret_cast<ICCOMPRESS*>(param1);
        if (!params || !params->lpbiInput || !params->lpInput || !params->lpbiOutput || !params->lpOutput)
            return ICERR_BADPARAM;
        const uint32_t size = DIBImageSize(*params->lpbiInput);
        // size is both what is read and what is written, so both lengths must cover it before the
        // copy.
        if (size == 0 || size > params->lpbiInput->biSizeImage || size > params->lpbiOutput->biSizeImage)
            return ICERR_BADSIZE;
        std::memcpy(params->lpOutput, params->lpInput, size);
        params->lpbiOutput->biSizeImage = size;
        if (params->lpdwFlags) *params->lpdwFlags = AVIIF_KEYFRAME;
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}
