#include "platform/codec/QZQRV1PlainDriver.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

struct TInstance {
    uint32_t Mode = 0;
    int BeginCount = 0;
};

std::mutex g_mutex;
std::set<TInstance*>& Instances() {
    static std::set<TInstance*> instances;
    return instances;
}

// A driver id that is no open instance counts as none and is never dereferenced.
TInstance* FindInstance(uintptr_t driverId) {
    std::lock_guard lock(g_mutex);
    auto* instance = reinterpret_cast<TInstance*>(driverId);
    return Instances().count(instance) ? instance : nullptr;
}

uint32_t ImageSize(const BITMAPINFOHEADER& format) {
    const uint64_t size = uint64_t(std::abs(int64_t(format.biWidth))) *
                          uint64_t(std::abs(int64_t(format.biHeight))) * (format.biBitCount / 8u);
    return size > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(size);
}

intptr_t Compress(ICCOMPRESS& params) {
    if (!params.lpbiInput || !params.lpInput || !params.lpbiOutput || !params.lpOutput) return ICERR_BADPARAM;
    const uint32_t inputLength = params.lpbiInput->biSizeImage;
    if (inputLength < 8) return ICERR_BADSIZE;
    uint32_t length = 0;
    uint32_t flags = 0;
    std::memcpy(&length, params.lpInput, 4);
    std::memcpy(&flags, static_cast<const uint8_t*>(params.lpInput) + 4, 4);
    if (uint64_t(length) + 8 > inputLength || length > params.lpbiOutput->biSizeImage) return ICERR_BADSIZE;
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
    case ICM_GETINFO: {
        auto* info = reinterpret_cast<ICINFO*>(param1);
        if (!info) return 0;
        *info = ICINFO{};
        info->dwSize = sizeof(ICINFO);
        info->fccType = ICTYPE_VIDEO;
        info->fccHandler = kQRV1FourCC;
        info->dwFlags = VIDCF_TEMPORAL | VIDCF_COMPRESSFRAMES | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD;
        info->dwVersion = 1;
        info->dwVersionICM = 0x104;
        CopyDriverText(info->szName, "Quorvane Video");
        CopyDriverText(info->szDescription, "Quorvane Video Codec");
        return sizeof(ICINFO);
    }
    case ICM_COMPRESS_QUERY:
        return input && input->biCompression == kQRV1FourCC ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
        auto* output = reinterpret_cast<BITMAPINFOHEADER*>(param2);
        if (!output) return 44;
        if (!input) return ICERR_BADPARAM;
        *output = *input;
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
    case DRV_OPEN: {
        auto* open = reinterpret_cast<ICOPEN*>(param2);
        if (!open) return 1;
        if (open->fccType != ICTYPE_VIDEO) return 0;
        auto* instance = new TInstance{open->dwFlags, 0};
        {
            std::lock_guard lock(g_mutex);
            Instances().insert(instance);
        }
        open->dwError = ICERR_OK;
        return reinterpret_cast<intptr_t>(instance);
    }
    case DRV_CLOSE: {
        std::lock_guard lock(g_mutex);
        auto* instance = reinterpret_cast<TInstance*>(driverId);
        if (Instances().erase(instance)) delete instance;
        return 1;
    }
    default:
        break;
    }
    TInstance* instance = FindInstance(driverId);
    if (!instance) return ICERR_UNSUPPORTED;
    return InstanceMessage(*instance, message, param1, param2);
}

int QRV1PlainDriverOpenInstances() {
    std::lock_guard lock(g_mutex);
    return int(Instances().size());
}
