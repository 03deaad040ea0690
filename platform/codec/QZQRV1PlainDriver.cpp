/*
 * Stores frame records unchanged behind the QRV1 compressor messages. An open registers an
 * instance, and later messages are routed to it by its id. Compressing uses only the caller's
 * record: it reads the length and flags in front of the input, checks the length against both
 * buffers, copies the record and fills in the output header. The begin and end messages only
 * adjust a counter, so compressing does not depend on them.
 */
#include "platform/codec/QZQRV1PlainDriver.h"

#include <cstdlib>
#include <cstring>

#include "platform/codec/QZDriverSupport.h"

namespace {

struct TInstance {
    uint32_t Mode = 0;
    // Stays 0 or 1: a repeated begin does not add up, and an end without a begin changes nothing.
    int BeginCount = 0;
};

TQZDriverInstances<TInstance>& Instances() {
    static TQZDriverInstances<TInstance> instances;
    return instances;
}

// Counts whole bytes per pixel with no row padding, and caps the result at 0x7FFFFFFF instead of
// refusing it. A 4 x 2 picture at 32 bits gives 32.
uint32_t ImageSize(const BITMAPINFOHEADER& format) {
    const uint64_t size = uint64_t(std::abs(int64_t(format.biWidth))) *
                          uint64_t(std::abs(int64_t(format.biHeight))) * (format.biBitCount / 8u);
    return size > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(size);
}

intptr_t Compress(ICCOMPRESS& params) {
    if (!params.lpbiInput || !params.lpInput || !params.lpbiOutput || !params.lpOutput) return ICERR_BADPARAM;
    const uint32_t inputLength = params.lpbiInput->biSizeImage;
    // The length and flags take 8 bytes, so a shorter input can't be read at all.
    if (inputLength < 8) return ICERR_BADSIZE;
    uint32_t length = 0;
    uint32_t flags = 0;
    // Copied out bytewise because the input pointer need not be aligned for 32-bit reads.
    std::memcpy(&length, params.lpInput, 4);
    std::memcpy(&flags, static_cast<const uint8_t*>(params.lpInput) + 4, 4);
    // The sum is 64-bit because a length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and pass
    // the check. The capacity is read here, before the header is overwritten below.
    if (uint64_t(length) + 8 > inputLength || length > params.lpbiOutput->biSizeImage) return ICERR_BADSIZE;
    // An empty record is valid and gives a frame of 0 bytes.
    if (length > 0) std::memcpy(params.lpOutput, static_cast<const uint8_t*>(params.lpInput) + 8, length);
    params.lpbiOutput->biBitCount = 32;
    params.lpbiOutput->biSizeImage = length;
    params.lpbiOutput->biCompression = kQRV1FourCC;
    if (params.lpdwFlags) *params.lpdwFlags = flags == AVIIF_KEYFRAME ? AVIIF_KEYFRAME : 0;
    if (params.lpckid) *params.lpckid = aviTWOCC('q', 'z');
    return ICERR_OK;
}

intptr_t InstanceMessage(TInstance& instance, uint32_t message, intptr_t param1, intptr_t param2) {
    auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(param1);
    switch (message) {
    case ICM_GETINFO:
        return DriverInfo(param1, kQRV1FourCC,
                          VIDCF_TEMPORAL | VIDCF_COMPRESSFRAMES | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD,
                          "Quorvane Video", "Quorvane Video Codec");
    case ICM_COMPRESS_QUERY:
        // The input must already be marked QRV1; a plain BI_RGB header is refused, as its
        // biCompression is 0.
        return input && input->biCompression == kQRV1FourCC ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
        auto* output = reinterpret_cast<BITMAPINFOHEADER*>(param2);
        if (!output) return 44;
        if (!input) return ICERR_BADPARAM;
        *output = *input;
        // The other fields, including the size and sign of the height, are kept from the input.
        output->biBitCount = 32;
        output->biCompression = kQRV1FourCC;
        output->biSizeImage = ImageSize(*input);
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
        return input ? intptr_t(ImageSize(*input)) : 0;
    case ICM_COMPRESS_BEGIN:
        if (instance.BeginCount <= 0) instance.BeginCount = 1;
        return ICERR_OK;
    case ICM_COMPRESS_END:
        if (instance.BeginCount != 0) --instance.BeginCount;
        return ICERR_OK;
    case ICM_COMPRESS:
        return param1 ? Compress(*reinterpret_cast<ICCOMPRESS*>(param1)) : ICERR_BADPARAM;
    case ICM_GETSTATE:
    case ICM_SETSTATE:
        return 0;
    default:
        (void)param2;
        return ICERR_UNSUPPORTED;
    }
}

} // namespace

intptr_t QRV1PlainDriverProc(uintptr_t driverId, void*, uint32_t message, intptr_t param1, intptr_t param2) {
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_INSTALL:
    case DRV_REMOVE:
    case DRV_CONFIGURE:
        return 1;
    case DRV_QUERYCONFIGURE:
        return 0;
    case DRV_OPEN:
        // Keeps the open mode from the ICOPEN; the begin counter starts at 0.
        return OpenDriverInstance(param2, [](const ICOPEN& open) {
            return Instances().Add(new TInstance{open.dwFlags, 0});
        });
    case DRV_CLOSE:
        Instances().Close(driverId);
        return 1;
    default:
        break;
    }
    // The lookup compares addresses only, so an unknown or closed id is turned away without being
    // dereferenced.
    TInstance* instance = Instances().Find(driverId);
    if (!instance) return ICERR_UNSUPPORTED;
    return InstanceMessage(*instance, message, param1, param2);
}

// The count covers the whole process, since all opens share one registry.
int QRV1PlainDriverOpenInstances() {
    return Instances().Count();
}
