// The end of a live stream: a tree of frame records "0", "1", ... (at most 16), each read as the live engine
// reads it (a key frame with the frame before it, so a decoder goes on across it), decoded in order at the
// scale-down and pixel format the tree's "ScaleDown" and "PixelFormat" pick; then the frames that stand for
// the pictures the codec still holds at the end, each asked for its picture, and the last frame's decoder
// drained at another pixel format.
#include <string>

#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "video/core/QZAVCodecVideoDecoder.h"
#include "video/core/QZVideoFrame.h"

using namespace qzfuzz;

namespace {
constexpr int32_t kMaxStreamEndChain = 16;
}

void FuzzStreamEnd(const uint8_t* data, size_t size) {
    const IQZDataPtr chain = TreeOf(data, size);
    if (!chain) return;
    int32_t scaleDownValue = 0, pixelFormatValue = 2;
    Survives([&] { scaleDownValue = chain->GetInteger("ScaleDown", 0); });
    Survives([&] { pixelFormatValue = chain->GetInteger("PixelFormat", 2); });
    const int32_t scaleDown = 1 << (uint32_t(scaleDownValue) % 4);
    const int32_t pixelFormat = int32_t(uint32_t(pixelFormatValue) % 11) - 1;
    IQZVideoFramePtr previous;
    std::vector<IQZVideoFramePtr> frames; // kept: a key frame knows its frame before weakly
    for (int32_t n = 0; n < kMaxStreamEndChain; ++n) {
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
        Survives([&] { frame->GetImage(scaleDown, pixelFormat, true); });
    }
    if (!previous) return;
    Survives([&] { VideoFrameReorderDepth(previous); });
    std::vector<IQZVideoFramePtr> ends;
    Survives([&] { ends = CreateStreamEndFrames(previous); });
    for (const IQZVideoFramePtr& end : ends) {
        if (!IsStreamEndFrame(end)) Finding();
        Survives([&] {
            const IQZImagePtr image = end->GetImage(scaleDown, pixelFormat, true);
            if (image && (image->GetDxInPixels() <= 0 || image->GetDyInPixels() <= 0)) Finding();
        });
        // An end frame's own end holds nothing.
        if (!CreateStreamEndFrames(end).empty()) Finding();
    }
    // The last frame at the other 32-bit or YUYV format, decoded and drained there.
    const int32_t other = pixelFormat == 2 ? 4 : 2;
    Survives([&] {
        previous->GetImage(scaleDown, other, true);
        DrainVideoFrameStream(*previous, scaleDown, other);
    });
}
