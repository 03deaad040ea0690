#pragma once
// One input of each of the support library's fuzz targets (decoders of video formats 0, 3, 4 and 7, stored
// images, option trees), shared by the libFuzzer programs (tests/supportlib/fuzz/) and by the test that
// replays their seed corpora in every build. Failures are the library's errors, caught as a caller catches
// them; anything else (a crash, a sanitizer report, an abort below) is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/codec.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"

namespace kcr::fuzz {

template <typename Body> bool Survives(Body body) {
    try {
        body();
        return true;
    } catch (const LibraryError& error) {
        D_Free(error.message);
        return false;
    }
}

// Byte 0 picks the video format (0, 3, 4 or 7), byte 1 the output pixel format (2 to 5) and the scale-down
// (1, 2, 4, 8); the rest is the frame, decoded twice by the same decoder (the second time against the
// reference the first one may have left).
inline void FrameFuzzOne(const uint8_t* data, size_t size) {
    if (size < 2) return;
    static constexpr int kFormats[] = {0, 3, 4, 7};
    const int format = kFormats[data[0] % 4];
    const int pixelFormat = 2 + data[1] % 4;
    const int scaleDown = 1 << ((data[1] >> 2) % 4);
    CVideoDecoderBase* decoder = D_DECODER_Create(format);
    if (!decoder) std::abort();
    CQZData options;
    options.AddInt("PixelFormat", pixelFormat);
    options.AddInt("ScaleDown", scaleDown);
    CQZMem block;
    options.WriteToMem(block);
    D_DECODER_Config(decoder, &block);
    CQZImage image;
    for (int round = 0; round < 2; ++round) {
        const bool decoded =
            Survives([&] { D_DECODER_Process(decoder, &image, data + 2, static_cast<int>(size - 2)); });
        // A decoded picture stays inside the size bound.
        if (decoded && image.IsAssigned() &&
            int64_t{image.Impl().GetDxInPixels()} * image.Impl().GetDyInPixels() > kMaxPicturePixels)
            std::abort();
    }
    D_DECODER_Destroy(decoder);
}

// A stored image: what loads saves to a block that loads back to the same bytes.
inline void StoredImageFuzzOne(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    CQZMem block(copy.data(), static_cast<int>(copy.size()));
    CQZImage* image = D_QZIMAGE_Create();
    if (Survives([&] { D_QZIMAGE_LoadFromQZMem(image, &block); })) {
        CQZMem saved, again;
        D_QZIMAGE_SaveToQZMem(image, &saved);
        CQZImage* reloaded = D_QZIMAGE_Create();
        D_QZIMAGE_LoadFromQZMem(reloaded, &saved);
        D_QZIMAGE_SaveToQZMem(reloaded, &again);
        if (saved.GetSize() != again.GetSize() ||
            std::memcmp(saved.GetPtr(), again.GetPtr(), static_cast<size_t>(saved.GetSize())) != 0)
            std::abort();
        D_QZIMAGE_Destroy(reloaded);
    }
    D_QZIMAGE_Destroy(image);
}

// An option tree: what reads writes to bytes that read back and write to the same bytes.
inline void OptionTreeFuzzOne(const uint8_t* data, size_t size) {
    CQZData tree;
    if (!tree.ReadFromBuffer(static_cast<int>(size), data)) return;
    CQZMem first, second;
    tree.WriteToMem(first);
    CQZData again;
    if (!again.ReadFromBuffer(first.GetSize(), first.GetPtr())) std::abort();
    again.WriteToMem(second);
    if (first.GetSize() != second.GetSize() ||
        std::memcmp(first.GetPtr(), second.GetPtr(), static_cast<size_t>(first.GetSize())) != 0)
        std::abort();
}

} // namespace kcr::fuzz
