// A compressor driver library for the tests: 'QRV1'-shaped (input chunk: length, flags, record), storing
// the record with every byte inverted so that a test can tell it from the in-process stand-in. Counts the
// driver-wide messages it was sent.
#include <atomic>
#include <cstring>

#include "platform/codec/QZVfwTypes.h"

namespace {
// Shared by the whole loaded library, not held per instance. Each counter is read from outside
// through its own exported function below, and atomics keep the counts right if messages arrive on
// several threads.
std::atomic<int> g_loads{0};
std::atomic<int> g_frees{0};
// Goes up on a video open and down on a close with the same id, so a return to zero shows that
// opens and closes were paired.
std::atomic<int> g_open{0};
constexpr uint32_t kQRV1 = mmioFOURCC('Q', 'R', 'V', '1');
} // namespace

// C linkage keeps the plain name for lookup in the loaded library, and default visibility exports
// it even where the build hides symbols.
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

TEST_DRIVER_EXPORT int TestDriverLoads() {
    return g_loads.load();
}
TEST_DRIVER_EXPORT int TestDriverFrees() {
    return g_frees.load();
}
TEST_DRIVER_EXPORT int TestDriverOpenInstances() {
    return g_open.load();
}

TEST_DRIVER_EXPORT intptr_t DriverProc(uintptr_t driverId, void*, uint32_t message, intptr_t param1,
                                       intptr_t param2) {
    switch (message) {
    case DRV_LOAD:
        ++g_loads;
        return 1;
    case DRV_FREE:
        ++g_frees;
        return 1;
    case DRV_ENABLE:
    case DRV_DISABLE:
        return 1;
    // An open without an ICOPEN succeeds with 1, which is not a codec instance: it is not counted,
    // its close leaves g_open alone, and codec messages sent with it end in ICERR_UNSUPPORTED. A
    // type other than video gets 0, a failed open.
    case DRV_OPEN: {
        auto* open = reinterpret_cast<ICOPEN*>(param2);
        if (!open) return 1;
        if (open->fccType != ICTYPE_VIDEO) return 0;
        ++g_open;
        // The same id for each instance, since the codec keeps no state between messages.
        return 0x1000;
    }
    case DRV_CLOSE:
        if (driverId == 0x1000) --g_open;
        return 1;
    default:
        break;
    }
    if (driverId != 0x1000) return ICERR_UNSUPPORTED;
    // Holds a header only for the format messages. ICM_GETINFO and ICM_COMPRESS cast param1 again
    // to their own structures.
    auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(param1);
    switch (message) {
    case ICM_GETINFO: {
        auto* info = reinterpret_cast<ICINFO*>(param1);
        *info = ICINFO{};
        info->dwSize = sizeof(ICINFO);
        info->fccType = ICTYPE_VIDEO;
        info->fccHandler = kQRV1;
        CopyDriverText(info->szDescription, "Test library codec");
        return sizeof(ICINFO);
    }
    case ICM_COMPRESS_QUERY:
        return input && input->biCompression == kQRV1 ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
        auto* output = reinterpret_cast<BITMAPINFOHEADER*>(param2);
        // A null output asks for the size of the format, so this is answered before the input is
        // touched.
        if (!output) return sizeof(BITMAPINFOHEADER);
        *output = *input;
        output->biCompression = kQRV1;
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
        return 16;
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS_END:
        return ICERR_OK;
    case ICM_COMPRESS: {
        auto* params = reinterpret_cast<ICCOMPRESS*>(param1);
        uint32_t length = 0;
        uint32_t flags = 0;
        std::memcpy(&length, params->lpInput, 4);
        std::memcpy(&flags, static_cast<const uint8_t*>(params->lpInput) + 4, 4);
        // The input's biSizeImage is the whole chunk with its 8 bytes in front of the record: a
        // record of 16 bytes needs a chunk of at least 24. The output's biSizeImage is the room in
        // lpOutput at this point.
        if (length + 8 > params->lpbiInput->biSizeImage || length > params->lpbiOutput->biSizeImage)
            return ICERR_BADSIZE;
        const auto* record = static_cast<const uint8_t*>(params->lpInput) + 8;
        auto* out = static_cast<uint8_t*>(params->lpOutput);
        // The inversion keeps the length: 0x0F is stored as 0xF0. The cast cuts the int that ~
        // yields back to one byte.
        for (uint32_t i = 0; i < length; ++i)
            out[i] = uint8_t(~record[i]);
        // The field changes its meaning here, from the room offered to the bytes written.
        params->lpbiOutput->biSizeImage = length;
        *params->lpdwFlags = flags == AVIIF_KEYFRAME ? AVIIF_KEYFRAME : 0;
        *params->lpckid = aviTWOCC('q', 'z');
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}
