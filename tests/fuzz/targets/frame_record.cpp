// A frame record from a stream, read as a live and as a recorded frame (the second predicted from the first),
// and every part of the frames asked for. Decoding is the frame chain target's.
#include "foundation/UTCTime.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "video/core/QZVideoFrame.h"

using namespace qzfuzz;

namespace {

void Inspect(const IQZVideoFramePtr& frame) {
    // Image times are in the valid range once read (or the default).
    if (!IsValidUTCTime(frame->GetImageTime())) Finding();
    frame->GetFrameType();
    frame->GetLossType();
    frame->GetFieldType();
    frame->GetKeyFrameTime();
    frame->GetReferenceFrameTime();
    frame->GetVideoFormat();
    frame->GetPixelCount();
    frame->GetMaxScaleDown();
    int64_t sum = 0;
    for (int32_t layer : frame->GetLayerSizes())
        sum += layer;
    for (const IQZMemPtr& layer : frame->GetLayers())
        if (layer && layer->GetSize() < 0) Finding();
    (void)sum;
    frame->GetAlerts();
    const TQZVideoFrameMotionInfos infos = frame->GetMotionInfos();
    for (int32_t i = 0; i < infos.GetCount(); ++i) {
        infos.GetDetectorID(i);
        infos.GetData(i);
        Survives([&] { infos.GetInfo(i); });
    }
    frame->GetLog();
}

} // namespace

void FuzzFrameRecord(const uint8_t* data, size_t size) {
    const IQZDataPtr record = TreeOf(data, size);
    if (!record) return;
    IQZVideoFramePtr live;
    Survives([&] {
        TGUID site, camera;
        live =
            ReadVideoFrameFromStream(record, site, camera, nullptr, 13350000000000LL, int32_t(size), 300000);
        Inspect(live);
    });
    Survives([&] {
        const IQZVideoFramePtr recorded = ReadPlaybackVideoFrameFromStream(record, live);
        Inspect(recorded);
    });
}
