// Live frame chains into the decoders: a tree of frame records "0", "1", ... (at most 16), each read as the
// live engine reads it (predicted from the frame before unless it is a key frame) and decoded through the
// real decoder choice (own codec, FFmpeg's foreign decoders, the vendor stream layer) at the scale-down and
// pixel format the tree's "ScaleDown" and "PixelFormat" pick; then re-encoded at a scale-down.
#include <string>

#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "video/core/QZVideoFrame.h"

using namespace qzfuzz;

namespace {
constexpr int32_t kMaxChain = 16;
}

void FuzzFrameChain(const uint8_t* data, size_t size) {
    const IQZDataPtr chain = TreeOf(data, size);
    if (!chain) return;
    // Switches of the wrong type fall back to their defaults, as the engine's callers catch what they raise.
    int32_t scaleDownValue = 0, pixelFormatValue = 4;
    Survives([&] { scaleDownValue = chain->GetInteger("ScaleDown", 0); });
    Survives([&] { pixelFormatValue = chain->GetInteger("PixelFormat", 4); });
    const int32_t scaleDown = 1 << (uint32_t(scaleDownValue) % 4);
    const int32_t pixelFormat = int32_t(uint32_t(pixelFormatValue) % 11) - 1;
    IQZVideoFramePtr previous;
    std::vector<IQZVideoFramePtr> frames;
    for (int32_t n = 0; n < kMaxChain; ++n) {
        IQZDataPtr record;
        if (!Survives([&] { record = chain->GetQZData(std::to_string(n)); }) || !record) break;
        IQZVideoFramePtr frame;
        if (!Survives([&] {
                TGUID site, camera;
                frame = ReadVideoFrameFromStream(record, site, camera, previous, 13350000000000LL, 0, 300000);
            }))
            continue;
        frames.push_back(frame);
        if (frame->GetFrameType() != vftImage) continue;
        previous = frame;
        Survives([&] {
            const IQZImagePtr image = frame->GetImage(scaleDown, pixelFormat, n % 2 == 0);
            // A decoded picture has a size, within the decoders' bound.
            if (image && (image->GetDxInPixels() <= 0 || image->GetDyInPixels() <= 0)) Finding();
        });
    }
    // The last frame again at another size, and re-encoded: the chain is walked once more.
    if (!frames.empty()) {
        Survives([&] { frames.back()->GetImageForSize(64, 48, 4); });
        Survives([&] { frames.back()->GetRecompressedFrame(2); });
    }
}
