#pragma once
// Fresh frame objects of a test stream's encoded loop (their decode caches empty), chained as the live stream
// delivers them, the loop fed the given number of times.
#include <vector>

#include "testserver/QZTestStreams.h"
#include "video/core/QZVideoFrame.h"

inline std::vector<IQZVideoFramePtr> MakeBenchFrames(const std::vector<TQZTestEncodedFrame>& encoded,
                                                     int passes) {
    std::vector<IQZVideoFramePtr> frames;
    IQZVideoFramePtr key, previous;
    for (int pass = 0; pass < passes; ++pass)
        for (const TQZTestEncodedFrame& e : encoded) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            if (e.KeyFrame) {
                frame->Assign(true, true, false, e.Frame, nullptr, nullptr);
                key = frame;
            } else {
                frame->Assign(false, e.ReferenceFrame, false, e.Frame, key, previous);
            }
            if (e.ReferenceFrame || e.KeyFrame) previous = frame;
            frames.push_back(frame);
        }
    return frames;
}
